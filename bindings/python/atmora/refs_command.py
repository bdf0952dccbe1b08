"""python3 -m atmora refs FILE... -o refs.json [--base-url URL]"""
import os
import sys

from .errors import AtmoraError


def add_parser(sub):
    p = sub.add_parser("refs", help="write a Zarr reference view of grid files (combined "
                                    "along time) for fsspec's reference filesystem")
    p.add_argument("files", nargs="+", metavar="FILE",
                   help="grid files, tagged or legacy, combined in the order of their first steps")
    p.add_argument("-o", "--output", required=True, help="JSON file to write")
    p.add_argument("--base-url", default=None,
                   help="point the chunks at URL/FILE-NAME (where the files are served, e.g. "
                        "https://host/archive) instead of the files' local paths")
    return p


def run(args):
    urls = None
    if args.base_url:
        base = args.base_url.rstrip("/")
        urls = [f"{base}/{os.path.basename(f)}" for f in args.files]
    try:
        from . import refs
        refs.write(args.files, args.output, urls)
    except (AtmoraError, OSError, ImportError) as e:
        print(f"python3 -m atmora refs: {e}", file=sys.stderr)
        return 1
    return 0
