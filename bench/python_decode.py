"""The Python module's decode throughput against the C++ decoder's on the same 10^5 frames of the
K = 7 code: one run of the catalogue_decode benchmarks (catalogue_decode_bench.cpp), then the same
decoders driven from Python, three decodes each, and the ratio of their mean times.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_decode.py build/bench/convsim_bench
"""

import json
import subprocess
import sys
import time

import convsim

bench = sys.argv[1] if len(sys.argv) > 1 else "build/bench/convsim_bench"
run = subprocess.run([bench, "--benchmark_filter=catalogue_decode", "--benchmark_format=json"],
                     capture_output=True, text=True, check=True)
cpp = {b["name"].split("/")[1]: b["real_time"] / 1e3 for b in json.loads(run.stdout)["benchmarks"]}

_, received = convsim.Channel(ebn0=4.0).frames(100000)
for name, key in [("viterbi-simd", "viterbi_simd"), ("viterbi", "viterbi")]:
    decoder = convsim.Decoder(name, ebn0=4.0)
    times = []
    for _ in range(3):
        start = time.perf_counter()
        decoder.decode(received)
        times.append(time.perf_counter() - start)
    python = sum(times) / len(times)
    print(f"{name:13s} C++ {cpp[key]:.4f} s, Python {python:.4f} s per 10^5 frames: "
          f"Python at {cpp[key] / python:.1%} of the C++ throughput")
