// The files a sweep writes (JSON, CSV, plots), staged before the campaign and put in place together.
#pragma once

#include <cstdio>
#include <list>
#include <optional>
#include <span>
#include <string>

#include "sim/campaign_options.h"
#include "sim/plot.h"
#include "sim/report.h"
#include "sim/staged_file.h"

namespace convsim {

// The output files, staged before the campaign so that a folder that cannot be written is known
// before any frame is spent, and all put in place only when every one is complete: a reader never
// sees half a file, and a run that fails leaves every existing file as it was.
class output_files {
 public:
  explicit output_files(const sweep_options& options) {
    try {
      for (const std::string& path : {options.json_path, options.csv_path, plot_path(options, errors_plot_path),
                                      plot_path(options, effort_plot_path), plot_path(options, calibration_plot_path)})
        if (!path.empty()) files_.emplace_back(path);
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
  }

  // Where the file for `path` is written until commit().
  const std::string& temporary(const std::string& path) const { return find(path).temporary(); }

  void write(const std::string& path, const std::string& text) const {
    try {
      find(path).write(text);
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
  }

  // Leaves the file for `path` unwritten: its temporary goes, and a file of that name stays as it was.
  void drop(const std::string& path) {
    files_.remove_if([&](const staged_file& f) { return f.path() == path; });
  }

  // Puts every file in place.
  void commit() {
    try {
      for (staged_file& file : files_) file.commit();
    } catch (const output_error& e) {
      throw command_failure(exit_cannot_create, e.what());
    }
  }

  static std::string plot_path(const sweep_options& options,
                               std::string (*name)(const std::string&, std::string_view)) {
    return options.plot_prefix.empty() ? "" : name(options.plot_prefix, options.plot_format);
  }

 private:
  const staged_file& find(const std::string& path) const {
    return *std::find_if(files_.begin(), files_.end(), [&](const staged_file& f) { return f.path() == path; });
  }

  std::list<staged_file> files_;  // a list, as a staged file cannot be assigned when one is dropped
};

// Writes JSON, CSV and plots, and puts them in place; an effort plot that would hold nothing is
// not written, and standard error says why.
void write_outputs(const sweep_options& options, const campaign_settings& settings,
                   const campaign_description& description, const campaign_summary& summary,
                   std::span<const compared_curve> compared, const std::optional<std::string>& gnuplot,
                   output_files& files, std::FILE* err);

}  // namespace convsim
