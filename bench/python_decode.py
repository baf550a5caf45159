"""The Python module's decode throughput against the C++ decoder's on the same 10^5 frames of the
K = 7 code: one run of the catalogue_decode benchmarks (catalogue_decode_bench.cpp), then the same
decoders driven from Python (a first decode, then the mean of five, as the benchmark's iterations
are warm), and the ratios of their times, wall-clock and CPU (the fairer one on a shared machine).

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
cpp = {b["name"].split("/")[1]: (b["real_time"] / 1e3, b["cpu_time"] / 1e3) for b in json.loads(run.stdout)["benchmarks"]}

_, received = convsim.Channel(ebn0=4.0).frames(100000)
for name, key in [("viterbi-simd", "viterbi_simd"), ("viterbi", "viterbi")]:
    decoder = convsim.Decoder(name, ebn0=4.0)
    decoder.decode(received)
    wall, cpu = [], []
    for _ in range(5):
        start, start_cpu = time.perf_counter(), time.process_time()
        decoder.decode(received)
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    python = (sum(wall) / len(wall), sum(cpu) / len(cpu))
    print(f"{name:13s} per 10^5 frames: C++ {cpp[key][0]:.4f} s ({cpp[key][1]:.4f} s CPU), Python {python[0]:.4f} s "
          f"({python[1]:.4f} s CPU): Python at {cpp[key][0] / python[0]:.1%} of the C++ throughput "
          f"({cpp[key][1] / python[1]:.1%} in CPU time)")
