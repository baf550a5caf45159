// The views of a campaign's summary: the live table, the JSON document and the CSV table. Every
// number is formatted the same way whatever the thread count, so two runs of the same campaign
// differ only in their timings.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/campaign.h"
#include "sim/summary.h"

namespace convsim {

// The live table: a heading block, then rows per point and decoder (Eb/N0, decoder, frames, bit
// errors, frame errors, BER, FER, mean nodes, mean computations per information bit with the half
// width of its 95% interval, erasures, decoder throughput per core, elapsed) and a theory line per
// point (Es/N0, R0 against R, rho, capacity, union bounds). The heading names the intervals of the
// error rates; the rows of a point --max-time ended short of its stop rule are marked with `*`,
// and a footnote under its theory line says so.
std::string table_heading(const campaign_settings& settings, const campaign_description& description);
// Eb/N0 is shown with `decimals` decimals (see ebn0_decimals).
std::string table_rows(const point_summary& point, int ebn0_decimals);

// The state of a running point, for a line redrawn on a terminal: "5.00 dB: 2560 frames, viterbi
// 12/100 FE, 0.4s".
std::string progress_line(const campaign_settings& settings, const point_result& point, int ebn0_decimals);

// The fewest decimals, from 2 up to 9, that tell the campaign's Eb/N0 points apart (points closer
// than 1e-9 dB share a label).
int ebn0_decimals(std::span<const double> points);

nlohmann::json campaign_json(const campaign_settings& settings, const campaign_description& description,
                             const campaign_summary& summary);

// One header row, then one row per point and decoder; with `settings`, each row ends with the
// puncturing pattern (empty when none) and the rate with the tail.
std::string campaign_csv(const campaign_summary& summary, const campaign_settings* settings = nullptr);

// The error-rate curves of a document campaign_json wrote, one per decoder, labelled with the
// decoder and the code. Throws std::invalid_argument saying what is missing or malformed.
std::vector<compared_curve> compared_curves(const nlohmann::json& document);

}  // namespace convsim
