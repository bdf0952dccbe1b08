"""python3 -m atmora quicklook FILE --var T --time 1 --level 500 -o t.png
   python3 -m atmora refs FILE... -o refs.json"""
import argparse
import sys

import numpy as np

from . import refs_command
from .errors import AtmoraError


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m atmora",
                                     description="Grid files of libatmora from Python.")
    sub = parser.add_subparsers(dest="command", required=True)
    refs_command.add_parser(sub)
    q = sub.add_parser("quicklook", help="draw one level of a variable on its map as a PNG")
    q.add_argument("file")
    q.add_argument("--var", required=True, help="variable name")
    q.add_argument("--time", default="1",
                   help="step number, counted from 1 as in the listing, or a date (2024-01-01T06)")
    q.add_argument("--level", type=float, default=None,
                   help="value of the vertical coordinate (hPa, km or level); nearest taken")
    q.add_argument("-o", "--output", default="quicklook.png", help="PNG file to write")
    args = parser.parse_args(argv)
    if args.command == "refs":
        return refs_command.run(args)

    from .plot import quicklook
    time = int(args.time) - 1 if args.time.isdigit() else np.datetime64(args.time)
    if isinstance(time, int) and time < 0:
        parser.error("--time counts from 1")
    try:
        quicklook(args.file, args.var, time=time, level=args.level, out=args.output)
    except (AtmoraError, KeyError, ValueError, OSError) as e:
        print(f"python3 -m atmora: {e}", file=sys.stderr)
        return 1
    print(args.output, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
