"""The package atmora for pip, from a checkout and offline:

    pip install --no-build-isolation --no-index bindings/python
    pip install --no-build-isolation --no-index "bindings/python[dask,zarr,fsspec,cartopy]"

The build configures the whole project with CMake, builds libatmora (and
libatmora_cf where PROJ, {fmt} and nlohmann-json are installed) and ships
them inside the package, whose _config.py then names them. The metadata is
the CMake install's own: METADATA.in and entry_points.txt beside this file.
ATMORA_CMAKE_ARGS adds arguments to the configure step.
"""
import atexit
import glob
import os
import re
import shlex
import shutil
import subprocess
import tempfile
from email.parser import HeaderParser

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LIBRARIES = (("atmora", "src"), ("atmora_cf", "cf"))  # target, folder in the build tree


def _read(*parts):
    with open(os.path.join(*parts), encoding="utf-8") as f:
        return f.read()


def _project():
    """Version and summary as CMake takes them: the version from the public
    header, the summary from the project's description."""
    header = _read(ROOT, "include", "qgd.h")
    version = ".".join(re.search(rf"^#define ATMORA_VERSION_{p} +([0-9]+)", header, re.M)[1]
                       for p in ("MAJOR", "MINOR", "PATCH"))
    summary = re.search(r'project\(atmora[^)]*DESCRIPTION "([^"]*)"', _read(ROOT, "CMakeLists.txt"),
                        re.S)[1]
    return version, summary


def _requirements():
    """(install_requires, extras_require) from the Requires-Dist lines of METADATA.in."""
    meta = HeaderParser().parsestr(_read(HERE, "METADATA.in"))
    needs, extras = [], {e: [] for e in meta.get_all("Provides-Extra") or []}
    for line in meta.get_all("Requires-Dist") or []:
        name, _, marker = line.partition(";")
        extra = re.search(r'extra *== *"([^"]+)"', marker)
        (extras[extra[1]] if extra else needs).append(name.strip())
    return needs, extras


class _BuildWithCMake(build_py):
    """The package's Python files, then the libraries built by CMake beside them."""

    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "atmora")
        with tempfile.TemporaryDirectory(prefix="atmora-cmake-") as build:
            found = _cmake_build(build)
            names = {}
            for name, path in found.items():
                soname = os.path.basename(path)
                shutil.copy2(os.path.realpath(path), os.path.join(target, soname))
                names[name] = soname
        shutil.copy2(os.path.join(ROOT, "docs", "python.md"), os.path.join(target, "python.md"))
        cf = f"_os.path.join(_HERE, {names['atmora_cf']!r})" if "atmora_cf" in names else "None"
        with open(os.path.join(target, "_config.py"), "w", encoding="utf-8") as f:
            f.write("# Written by the pip build: the libraries shipped beside this file.\n"
                    "import os as _os\n\n_HERE = _os.path.dirname(_os.path.abspath(__file__))\n"
                    f"LIBRARY = _os.path.join(_HERE, {names['atmora']!r})\n"
                    f"CF_LIBRARY = {cf}\n")


def _cmake_build(build):
    """{target: path of its SONAME link} of the libraries built under `build`."""
    cmake = shutil.which("cmake")
    if not cmake:
        raise SystemExit("atmora: the build needs cmake (apt-get install cmake)")
    configure = [cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                 "-DATMORA_BUILD_TESTS=OFF", "-DATMORA_BUILD_TOOLS=OFF",
                 "-DATMORA_BUILD_BENCH=OFF", "-DATMORA_WITH_JAVA=OFF",
                 "-DATMORA_WITH_PYTHON=OFF",
                 # the libraries find each other where the package keeps them
                 "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", "-DCMAKE_INSTALL_RPATH=$ORIGIN"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    configure += shlex.split(os.environ.get("ATMORA_CMAKE_ARGS", ""))
    subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
    jobs = str(min(os.cpu_count() or 1, 8))
    found = {}
    for name, folder in LIBRARIES:
        if name != "atmora" and not os.path.isdir(
                os.path.join(build, folder, "CMakeFiles", f"{name}.dir")):
            continue  # a part CMake left out for want of its Debian packages
        subprocess.run([cmake, "--build", build, "--target", name, "-j", jobs], check=True,
                       stdout=subprocess.DEVNULL)
        links = [p for p in glob.glob(os.path.join(build, folder, f"lib{name}.so.*"))
                 if re.fullmatch(rf"lib{name}\.so\.[0-9]+", os.path.basename(p))]
        if len(links) != 1:
            raise SystemExit(f"atmora: the build gave no lib{name}.so.N in {folder}")
        found[name] = links[0]
    return found


class _WithLibraries(Distribution):
    """A wheel for this platform: it carries compiled libraries."""

    def has_ext_modules(self):
        return True


_version, _summary = _project()
_needs, _extras = _requirements()
# Build products go to a temporary folder, not into the checkout.
_scratch = tempfile.mkdtemp(prefix="atmora-setup-")
atexit.register(shutil.rmtree, _scratch, True)

setup(
    name="atmora",
    version=_version,
    description=_summary,
    long_description=_read(ROOT, "docs", "python.md"),
    long_description_content_type="text/markdown",
    license_files=[],
    python_requires=">=3.9",
    packages=["atmora"],
    install_requires=_needs,
    extras_require=_extras,
    entry_points=_read(HERE, "entry_points.txt"),
    cmdclass={"build_py": _BuildWithCMake},
    distclass=_WithLibraries,
    zip_safe=False,
    options={"build": {"build_base": os.path.join(_scratch, "build")},
             "egg_info": {"egg_base": _scratch}},
)
