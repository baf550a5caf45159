"""The Python module against independent oracles: the command line's campaigns (their frame logs
and JSON documents), `convsim decode`, a reference encoder written here from the generators, and
published distance properties."""

import itertools
import json
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import convsim

REPO = Path(__file__).resolve().parents[2]
CONVSIM = os.environ.get("CONVSIM", str(REPO / "build" / "convsim"))
README = Path(os.environ.get("CONVSIM_README", REPO / "README.md"))


def run_cli(*args, cwd=None):
    return subprocess.run([CONVSIM, *map(str, args)], capture_output=True, text=True, cwd=cwd)


def reference_encode(generators, info, termination="zero-tail"):
    """Encoding from the octal generators, the most significant bit on the current input: zero-tail
    (K - 1 steps of input 0 at the end), truncated (no tail) or tail-biting (the register starting
    with the frame's last K - 1 bits)."""
    taps = [[int(b) for b in bin(int(g, 8))[2:]] for g in generators.split(",")]
    K = max(len(t) for t in taps)
    taps = [[0] * (K - len(t)) + t for t in taps]
    register = [0] * K  # register[j]: the input j steps back
    if termination == "tail-biting":
        register = [int(b) for b in reversed(info[-(K - 1):])] + [0]
    out = []
    for bit in list(info) + ([0] * (K - 1) if termination == "zero-tail" else []):
        register = [int(bit)] + register[:-1]
        out += [sum(t[j] * register[j] for j in range(K)) % 2 for t in taps]
    return np.array(out, dtype=np.uint8)


# ---------------------------------------------------------------------------------------------
# Codes and encoding


def test_code_properties_match_published_values_and_brute_force():
    code = convsim.Code("171,133")
    assert (code.n, code.K, code.memory, code.generators, code.name) == (2, 7, 6, "171,133", "larsen-k7")
    assert convsim.Code("larsen-k7") == code
    assert convsim.Code(taps=[[1, 1, 1, 1, 0, 0, 1], [1, 0, 1, 1, 0, 1, 1]]) == code
    # Free distance 10 and the first spectrum terms of the K = 7 code (Larsen 1973; Odenwalder 1970).
    assert code.free_distance() == 10
    assert code.spectrum(3) == [(10, 11, 36), (11, 0, 0), (12, 38, 211)]
    # Column distances by enumeration of every input starting with 1, with the reference encoder.
    brute = []
    for j in range(code.K):
        brute.append(min(int(reference_encode("171,133", (1,) + tail)[: 2 * (j + 1)].sum())
                         for tail in itertools.product((0, 1), repeat=j)))
    assert code.column_distances() == brute


def test_encode_equals_reference_encoder_on_random_frames():
    rng = np.random.default_rng(7)
    for generators in ["171,133", "7,5", "25,33,37", "1167,1375,1545,1731"]:
        code = convsim.Code(generators)
        info = rng.integers(0, 2, size=(5, 37), dtype=np.uint8)
        coded = convsim.encode(code, info)
        assert coded.shape == (5, code.frame_values(37)) and coded.dtype == np.uint8
        for f in range(5):
            assert np.array_equal(coded[f], reference_encode(generators, info[f]))
        assert np.array_equal(convsim.encode(code, info[0].astype(bool)), coded[0])
        for termination in ["truncated", "tail-biting"]:
            coded = convsim.encode(code, info, termination=termination)
            assert coded.shape == (5, code.n * 37)
            for f in range(5):
                assert np.array_equal(coded[f], reference_encode(generators, info[f], termination))


def test_named_codes_bring_their_rates_and_termination():
    # DVB-S's punctured rates (ETSI EN 300 421, Table 2) and LTE's tail-biting code (TS 36.212, 5.1.3.1).
    assert convsim.Code("dvb-s").rates[2] == ("3/4", "101,110")
    assert [r for r, _ in convsim.Code("dvb-s").rates] == ["1/2", "2/3", "3/4", "5/6", "7/8"]
    assert convsim.Code("lte-tbcc").termination == "tail-biting" and convsim.Code("25,33").rates == []
    # Rate 3/4 sends 4 of every 6 code bits: a third of each frame's values are unsent, and 0.
    _, received = convsim.Channel("dvb-s", 4.0, rate="3/4", info_bits=96, termination="tail-biting").frames(3)
    assert received.shape == (3, 192) and ((received == 0).sum(axis=1) == 64).all()
    assert convsim.Channel(crc="CRC16", info_bits=40).frames(2)[0].shape == (2, 56)


# ---------------------------------------------------------------------------------------------
# Frames and decoders against the command line


CAMPAIGNS = [  # (options of `convsim sweep`, decoders)
    ({}, ["viterbi", "viterbi-simd", "stack", "fano"]),  # soft values
    ({"channel": "classic"}, ["viterbi", "stack2"]),
    ({"channel": "bsc"}, ["viterbi", "stack-bucket"]),  # hard decisions
    ({"quantize": 8}, ["viterbi-simd", "ml-sequential", "stack1"]),
    ({"code": "dvb-s", "rate": "3/4"}, ["viterbi", "fano"]),  # punctured, unsent values 0
    ({"code": "lte-tbcc", "info_bits": 40, "wava_iterations": 3}, ["wava", "tb-ml"]),  # the code's tail-biting
    ({"code": "25,33", "termination": "truncated", "info_bits": 60}, ["viterbi"]),
    ({"info_bits": 60}, ["bcjr", "sova"]),  # K = 7, with LLRs
    ({"crc": "CRC16", "list_size": 4}, ["list-viterbi"]),  # frames of 100 data and 16 CRC bits
]
DECODER_ONLY = {"wava_iterations", "list_size"}  # options Channel does not take


def cli_options(options):
    return [a for key, value in options.items() for a in (f"--{key.replace('_', '-')}", value)]


@pytest.mark.parametrize("receiver,decoders", CAMPAIGNS, ids=lambda x: ",".join(x) if isinstance(x, list) else None)
def test_python_frames_decode_as_the_campaign_did(tmp_path, receiver, decoders):
    """Every frame of a campaign, drawn and decoded in Python, gives the campaign's tallies (bit
    errors over the data bits, the CRC's not counted), and each frame of its frame log that frame's
    bit errors, nodes and erasure."""
    ebn0, frames = [2.0, 3.5], 512
    receiver = dict(receiver)
    code = receiver.pop("code", "171,133")
    data_bits = receiver.get("info_bits", 100)
    log, doc = tmp_path / "frames.log", tmp_path / "run.json"
    result = run_cli("sweep", "--ebn0", "2,3.5", "--decoders", ",".join(decoders), "--max-frames", frames,
                     "--min-frame-errors", 10**6, "--node-limit", 3000, "--seed", 11, "--threads", 2,
                     "--dump-frames", log, "--json", doc, "--code", code, *cli_options(receiver))
    assert result.returncode == 0, result.stderr
    document = json.loads(doc.read_text())
    logged = [json.loads(line) for line in log.read_text().splitlines()[1:]]
    assert logged, "the campaign logged no frame"
    channel = convsim.Channel(code, ebn0, seed=11, **{k: v for k, v in receiver.items() if k not in DECODER_ONLY})
    for p, point in enumerate(document["points"]):
        info, received = channel.frames(frames, point=p)
        assert received.dtype == np.float32 and received.shape == (frames, channel.frame_values)
        if not receiver:
            assert channel.frame_values == 212
        for d, name in enumerate(decoders):
            out = convsim.Decoder(name, code, ebn0=ebn0[p], node_limit=3000, **receiver).decode(received)
            assert out.bits.shape == info.shape
            bit_errors = (out.bits[:, :data_bits] != info[:, :data_bits]).sum(axis=1)
            tally = point["decoders"][d]
            assert tally["decoder"] == name
            assert (tally["frames"], tally["bit_errors"], tally["frame_errors"], tally["erasures"]) == (
                frames, bit_errors.sum(), (bit_errors > 0).sum(), out.erased.sum())
            assert tally["nodes"]["mean"] == pytest.approx(out.nodes.mean(), rel=1e-12)
            for line in (x for x in logged if x["point"] == p):
                verdict = line["decoders"][d]
                f = line["frame"]
                assert (verdict["bit_errors"], verdict["nodes"], verdict["reached_limit"]) == (
                    bit_errors[f], out.nodes[f], out.erased[f])


def test_decode_equals_convsim_decode(tmp_path):
    """Bits, effort and (bcjr, max-log-map, sova) LLRs as `convsim decode --llr` prints them."""
    decoders = ["viterbi", "stack", "fano", "stack2", "bcjr", "max-log-map", "sova"]
    info, received = convsim.Channel("171,133", 3.0, seed=5).frames(40, first=1000)
    values = tmp_path / "values.f32"
    received.astype("<f4").tofile(values)
    result = run_cli("decode", "--format", "f32", "--ebn0", 3, "--node-limit", 2000, "--decoders",
                     ",".join(decoders), "--llr", "--json", values)
    assert result.returncode == 0, result.stderr
    printed = json.loads(result.stdout)
    for d, name in enumerate(decoders):
        out = convsim.Decoder(name, ebn0=3.0, node_limit=2000).decode(received)
        for f, frame in enumerate(printed):
            verdict = frame["decoders"][d]
            assert verdict["decoder"] == name
            assert verdict["bits"] == "".join(map(str, out.bits[f]))
            assert (verdict["nodes"], verdict["reached_limit"]) == (out.nodes[f], out.erased[f])
            if verdict["llrs"] is None:
                assert out.llrs is None
            else:
                assert out.llrs.dtype == np.float32 and out.llrs.shape == out.bits.shape
                assert np.array_equal(out.llrs[f], np.array(verdict["llrs"], dtype=np.float32))
        assert (out.llrs is not None) == (name in ("bcjr", "max-log-map", "sova"))


def strip_timings(value):
    timing = {"decoding_seconds", "throughput_mbps", "elapsed_seconds", "command_line", "threads"}
    if isinstance(value, dict):
        return {k: strip_timings(v) for k, v in value.items() if k not in timing}
    if isinstance(value, list):
        return [strip_timings(v) for v in value]
    return value


SWEEPS = [  # keyword arguments of sweep(), with the command line's --ebn0
    ({"code": "larsen-k5", "ebn0": [1, 2.5, 4], "decoders": ["viterbi", "fano", "stack"]}, "1:1.5:4"),
    ({"code": "dvb-s", "ebn0": [1.5, 2.5], "decoders": "viterbi,list-viterbi,bcjr", "rate": "2/3", "crc": "CRC8",
      "list_size": 2}, "1.5,2.5"),
]


@pytest.mark.parametrize("options,ebn0", SWEEPS, ids=lambda x: x["code"] if isinstance(x, dict) else None)
def test_sweep_returns_the_command_lines_document(tmp_path, options, ebn0):
    doc = tmp_path / "run.json"
    decoders = options["decoders"] if isinstance(options["decoders"], str) else ",".join(options["decoders"])
    flags = cli_options({k: v for k, v in options.items() if k not in ("ebn0", "decoders")})
    result = run_cli("sweep", "--ebn0", ebn0, "--decoders", decoders, *flags, "--min-frame-errors", 20,
                     "--max-frames", 3000, "--threads", 1, "--json", doc)
    assert result.returncode == 0, result.stderr
    expected = json.loads(doc.read_text())
    got = convsim.sweep(**options, min_frame_errors=20, max_frames=3000, threads=2, progress=False)
    assert strip_timings(got) == strip_timings(expected)
    assert got["points"][0]["decoders"][0]["frame_errors"] >= 20


# ---------------------------------------------------------------------------------------------
# Bad input


@pytest.mark.parametrize("name", ["fano", "viterbi-simd", "viterbi", "stack1"])
def test_bad_received_arrays_raise_without_copying_or_crashing(name):
    decoder = convsim.Decoder(name, ebn0=4.0)
    good = np.ones((3, 212), dtype=np.float32)
    wide = np.ones((3, 424), dtype=np.float32)
    cases = [
        (good.astype(np.float64), TypeError, "dtype float64"),
        (good.astype(np.int32), TypeError, "dtype int32"),
        (good.astype(">f4"), TypeError, "dtype >f4"),
        (good.tolist(), TypeError, "NumPy array"),
        (good[0], ValueError, "1 dimensions"),
        (good[None], ValueError, "3 dimensions"),
        (np.ones((3, 211), dtype=np.float32), ValueError, "frames of 211 values"),
        (wide[:, ::2], ValueError, "not C-contiguous"),
        (np.asfortranarray(good), ValueError, "not C-contiguous"),
    ]
    for bad_value, where in [(np.nan, "not finite"), (-np.inf, "not finite"), (2e10, "outside")]:
        frames = good.copy()
        frames[2, 17] = bad_value
        cases.append((frames, ValueError, f"frame 2, value 17: .* {where}"))
    # Every value bad, and one bad value in a later piece of a long array.
    cases.append((np.full((100, 212), np.nan, dtype=np.float32), ValueError, "frame 0, value 0: nan is not finite"))
    late = np.ones((100, 212), dtype=np.float32)
    late[99, 5] = np.inf
    cases.append((late, ValueError, "frame 99, value 5: inf is not finite"))
    for received, error, message in cases:
        with pytest.raises(error, match=message):
            decoder.decode(received)
    empty = decoder.decode(np.empty((0, 212), dtype=np.float32))
    assert empty.bits.shape == (0, 100)
    out = decoder.decode(good)  # read-only and strided-but-contiguous inputs are fine
    assert (out.bits == 0).all()
    readonly = good.copy()
    readonly.flags.writeable = False
    assert (decoder.decode(readonly).bits == 0).all()


BAD_SETTINGS = [  # options of `convsim sweep`, as keyword arguments
    {"decoders": "stak"},
    {"decoders": "fano", "ebn0": 25},
    {"decoders": "fano", "info_bits": 0},
    {"decoders": "stack", "node_limit": 0},
    {"decoders": "fano", "bias": 1.5},
    {"decoders": "fano", "channel": "bsc", "quantize": 8},
    {"decoders": "viterbi", "code": "1234567,7654321"},
    {"decoders": "viterbi", "code": "larsen-k99"},
    {"decoders": "viterbi", "max_frames": 0},
    {"decoders": "stack", "node_limit": 4 * 10**9, "threads": 1},
    {"decoders": "wava", "code": "lte-tbcc", "termination": "circular"},
    {"decoders": "wava", "code": "lte-tbcc", "wava_iterations": 0},
    {"decoders": "viterbi", "puncture": "1x1,110"},
    {"decoders": "viterbi", "puncture": "101"},
    {"decoders": "viterbi", "rate": "5/9"},
    {"decoders": "viterbi", "code": "25,33", "rate": "3/4"},
    {"decoders": "list-viterbi", "list_size": 0},
    {"decoders": "list-viterbi", "crc": "CRC99"},
    {"decoders": "sova", "termination": "tail-biting", "code": "lte-tbcc"},
]
FRAME_OPTIONS = ("--termination", "--puncture", "--rate", "--crc")  # bad values Channel also refuses


@pytest.mark.parametrize("options", BAD_SETTINGS, ids=lambda o: ",".join(f"{k}={v}" for k, v in o.items()))
def test_bad_settings_raise_value_error_with_the_command_lines_message(options):
    result = run_cli("sweep", *cli_options(options))
    assert result.returncode == 64
    message = result.stderr.splitlines()[0].removeprefix("convsim: ")
    with pytest.raises(ValueError) as raised:
        convsim.sweep(**options)
    assert str(raised.value) == message
    if "max_frames" not in options:
        decoder_options = {k: v for k, v in options.items() if k != "threads"}
        with pytest.raises(ValueError) as raised:
            convsim.Decoder(decoder_options.pop("decoders"), **decoder_options)
        assert str(raised.value) == message
    if message.startswith(FRAME_OPTIONS):
        with pytest.raises(ValueError) as raised:
            convsim.Channel(**{k: v for k, v in options.items() if k != "decoders"})
        assert str(raised.value) == message


def test_wrong_types_and_nan_settings_raise():
    for call, error in [
        (lambda: convsim.Decoder("fano", ebn0=float("nan")), ValueError),
        (lambda: convsim.Decoder("fano", bias=float("nan")), ValueError),
        (lambda: convsim.Decoder("fano", ebn0=None), TypeError),
        (lambda: convsim.Decoder("fano", info_bits=True), TypeError),
        (lambda: convsim.Decoder("fano", code=7), TypeError),
        (lambda: convsim.Channel(engine="fast"), TypeError),
        (lambda: convsim.Channel().frames(-1), ValueError),
        (lambda: convsim.Channel().frames(1, point=1), IndexError),
        (lambda: convsim.Channel().frames(2, first=2**64 - 1), ValueError),
        (lambda: convsim.sweep(threads=0), ValueError),
        (lambda: convsim.sweep(channel="awgn"), ValueError),
        (lambda: convsim.sweep(max_time=-1), ValueError),
        (lambda: convsim.encode(convsim.Code(), np.array([0, 2])), ValueError),
        (lambda: convsim.encode(convsim.Code(), np.array([0.0, 1.0])), TypeError),
        (lambda: convsim.Code(taps=[[1, 2, 0], [1, 1, 1]]), ValueError),
        (lambda: convsim.Code("25,33").spectrum(0), ValueError),
    ]:
        with pytest.raises(error):
            call()


# ---------------------------------------------------------------------------------------------
# The GIL and Ctrl-C


def test_decoding_releases_the_gil():
    _, received = convsim.Channel(ebn0=4.0).frames(60000)  # some 0.3 s of decoding
    decoder = convsim.Decoder("viterbi", ebn0=4.0)

    def count_while(worker):
        ticks, started = 0, time.monotonic()
        worker.start()
        while worker.is_alive():
            ticks += 1
        elapsed = time.monotonic() - started
        worker.join()
        return ticks, elapsed

    idle_ticks, idle = count_while(threading.Thread(target=time.sleep, args=(0.2,)))
    ticks, elapsed = count_while(threading.Thread(target=decoder.decode, args=(received,)))
    rate = idle_ticks / idle
    # Holding the GIL, the decode would leave this thread a switch interval (5 ms) of the time it
    # takes; released, this thread runs beside it, on a core of its own or sharing one.
    assert elapsed > 0.1 and ticks > 0.2 * rate * elapsed


INTERRUPTED = {
    "decode": "convsim.Decoder('fano', ebn0=0.0).decode(convsim.Channel(ebn0=0.0).frames(10**5)[1])",
    "sweep": "convsim.sweep(ebn0=0, decoders='viterbi,fano', min_frame_errors=10**9, threads=1)",
}


@pytest.mark.parametrize("call", INTERRUPTED.values(), ids=INTERRUPTED.keys())
def test_ctrl_c_raises_keyboard_interrupt(call):
    # A shell may start a background job with SIGINT ignored: the handler is installed explicitly.
    script = ("import signal, convsim\nsignal.signal(signal.SIGINT, signal.default_int_handler)\n"
              f"print('ready', flush=True)\n{call}\nprint('finished')\n")
    process = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    assert process.stdout.readline() == "ready\n"
    time.sleep(1.0)
    process.send_signal(signal.SIGINT)
    started = time.monotonic()
    out, err = process.communicate(timeout=30)
    assert time.monotonic() - started < 5
    assert "KeyboardInterrupt" in err and "finished" not in out


# ---------------------------------------------------------------------------------------------
# The README's quick start, as written there


def test_readme_python_quick_start_runs(tmp_path):
    blocks = re.findall(r"```python\n(.*?)```", README.read_text(), flags=re.S)
    assert blocks, "README.md has no python block"
    script = tmp_path / "quick_start.py"
    script.write_text("\n".join(textwrap.dedent(b) for b in blocks))
    env = {**os.environ, "PYTHONPATH": str(Path(convsim.__file__).resolve().parents[1])}
    result = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, cwd=tmp_path, env=env)
    print(result.stdout)
    assert result.returncode == 0, result.stderr


def test_help_and_stubs_describe_the_arguments():
    text = convsim.Decoder.__doc__ + convsim.Decoder.decode.__doc__
    for word in ["node_limit", "fano_delta", "float32", "C-contiguous", "KeyboardInterrupt"]:
        assert word in text
    stubs = Path(convsim.__file__).with_name("__init__.pyi").read_text()
    for name in convsim.__all__:
        assert re.search(rf"\b{name}\b", stubs), name
