"""python3 -m atmora quicklook FILE --var T --time 1 --level 500 -o t.png
   python3 -m atmora refs FILE... -o refs.json"""
import argparse
import sys

import numpy as np

from . import __version__, refs_command
from .errors import AtmoraError

PROG = "python3 -m atmora"


class _Refusal(Exception):
    """A choice on the command line that the file cannot serve."""


def main(argv=None):
    parser = argparse.ArgumentParser(prog=PROG,
                                     description="Grid files of libatmora from Python.")
    parser.add_argument("--version", action="version", version=f"{PROG} {__version__}")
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

    if args.time.isdigit():
        time = int(args.time) - 1
        if time < 0:
            q.error("--time counts from 1")
    else:
        try:
            time = np.datetime64(args.time, "s")
        except ValueError:
            q.error(f"--time {args.time}: neither a step number nor a date "
                         "(2024-01-01T06)")
    try:
        _quicklook(args, time)
    except (AtmoraError, _Refusal, OSError) as e:
        print(f"{PROG} quicklook: {e}", file=sys.stderr)
        return 1
    print(args.output, file=sys.stderr)
    return 0


def _quicklook(args, time):
    import xarray as xr

    from .plot import quicklook, vertical_dims
    with xr.open_dataset(args.file, engine="atmora") as ds:
        if args.var not in ds.data_vars or ds[args.var].ndim < 3:
            names = [n for n, v in ds.data_vars.items() if v.ndim >= 3]
            raise _Refusal(f"--var {args.var}: {args.file} has no variable {args.var} "
                           f"(it has {', '.join(names)})")
        da = ds[args.var]
        steps = ds.sizes.get("time", 1)
        if isinstance(time, int):
            if time >= steps:
                raise _Refusal(f"--time {time + 1}: {args.file} has {steps} step"
                               f"{'s' if steps != 1 else ''} (1..{steps})")
        elif "time" in da.dims and not (ds["time"].values == time).any():
            first, last = (str(np.datetime64(t, "s")) for t in ds["time"].values[[0, -1]])
            raise _Refusal(f"--time {args.time}: no step of {args.file} is at that date "
                           f"(its steps run from {first} to {last})")
        for d in vertical_dims(da):
            if da.sizes[d] > 1 and args.level is None:
                values = ds[d].values if d in ds.coords else np.arange(1, da.sizes[d] + 1)
                units = ds[d].attrs.get("units", "") if d in ds.coords else ""
                raise _Refusal(f"--level is needed: {args.var} has {da.sizes[d]} levels, "
                               f"{values[0]:g} to {values[-1]:g} {units}".rstrip())
        quicklook(ds, args.var, time=time, level=args.level, out=args.output)


if __name__ == "__main__":
    sys.exit(main())
