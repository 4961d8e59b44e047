#!/usr/bin/env python3
"""Sweeps one parameter across its range and reads a live value at each
step: a CSV of the two on stdout or in a file, and a PNG of the curve when
matplotlib is installed. The parameter gets its value back at the end.

    sweep.py [-s BUS:DEVNUM] [--param AGCMAXGAIN] [--read AGCGAIN]
             [--steps 11] [--settle 0.2] [-o sweep.csv] [--png sweep.png]
"""

import argparse
import csv
import sys
import time

import afetune


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("-s", "--selector", help="BUS:DEVNUM of the device")
    ap.add_argument("--param", default="AGCMAXGAIN", help="the parameter swept")
    ap.add_argument("--read", default="AGCGAIN", help="the live value read at each step")
    ap.add_argument("--steps", type=int, default=11)
    ap.add_argument("--settle", type=float, default=0.2, help="seconds before each reading")
    ap.add_argument("-o", "--output", help="CSV file (default: stdout)")
    ap.add_argument("--png", help="picture of the curve (needs matplotlib)")
    args = ap.parse_args()

    try:
        with afetune.open(args.selector) as d:
            param = next((p for p in d.params if p.name == args.param.upper()), None)
            if param is None or not param.writable or not param.readable:
                print(f"sweep.py: {args.param} is not a read-write parameter of this "
                      f"{d.type} device", file=sys.stderr)
                return 2
            before = d[param.name]
            rows = []
            try:
                for k in range(args.steps):
                    value = param.min + (param.max - param.min) * k / max(args.steps - 1, 1)
                    value = round(value) if param.type is int else float(value)
                    d[param.name] = value
                    time.sleep(args.settle)
                    rows.append((value, d[args.read]))
            finally:
                d[param.name] = before
    except afetune.Error as e:
        print(f"sweep.py: {e}", file=sys.stderr)
        return 1

    header = [param.name, args.read.upper()]
    if args.output:
        with open(args.output, "w", newline="", encoding="utf-8") as f:
            csv.writer(f).writerows([header, *rows])
    else:
        csv.writer(sys.stdout).writerows([header, *rows])
    if args.png:
        try:
            import matplotlib
            matplotlib.use("Agg")
            from matplotlib import pyplot
        except ImportError:
            print("sweep.py: no matplotlib; no picture drawn", file=sys.stderr)
            return 0
        fig, ax = pyplot.subplots(figsize=(6, 4))
        ax.plot([r[0] for r in rows], [r[1] for r in rows], marker="o")
        ax.set_xlabel(param.name)
        ax.set_ylabel(args.read.upper())
        ax.set_title(f"{args.read.upper()} against {param.name}")
        ax.grid(True)
        fig.tight_layout()
        fig.savefig(args.png)
    return 0


if __name__ == "__main__":
    sys.exit(main())
