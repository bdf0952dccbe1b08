"""Where a grid file can come from: a path (str, bytes, os.PathLike), an open
binary file object, or an fsspec URL (http://, file://, s3://, ... any
filesystem fsspec knows), the last two read through byte ranges."""
import os
import threading

from .errors import AtmoraError
from .file import File


def is_url(obj):
    return isinstance(obj, str) and "://" in obj


def is_file_object(obj):
    return hasattr(obj, "read") and hasattr(obj, "seek")


def is_fsspec_file(obj):
    """An fsspec OpenFile (fsspec.open(url)): a filesystem and a path, not yet open."""
    return hasattr(obj, "fs") and hasattr(obj, "path") and not hasattr(obj, "read")


class FileObjectRanges:
    """Byte ranges of an open binary file object (seek and read, one reader
    at a time; the object's own position is restored)."""

    def __init__(self, obj):
        self.obj = obj
        self._lock = threading.Lock()
        with self._lock:
            here = obj.tell()
            self.size = obj.seek(0, os.SEEK_END)
            obj.seek(here)

    def read(self, start, length):
        with self._lock:
            here = self.obj.tell()
            try:
                self.obj.seek(start)
                data = self.obj.read(length)
            finally:
                self.obj.seek(here)
        return bytes(data)


class FsspecRanges:
    """Byte ranges of a file of an fsspec filesystem, each one request."""

    def __init__(self, url, storage_options=None, fs=None):
        import fsspec.core
        self.url = url
        if fs is None:
            self.fs, self.fs_path = fsspec.core.url_to_fs(url, **(storage_options or {}))
        else:
            self.fs, self.fs_path = fs, fs._strip_protocol(url)
        try:
            self.size = self.fs.size(self.fs_path)
        except FileNotFoundError:
            raise AtmoraError(f"cannot open {url}: no such file") from None
        except OSError as e:
            raise AtmoraError(f"cannot open {url}: {e}") from None
        if self.size is None:
            raise AtmoraError(f"cannot open {url}: its size is unknown (the server sends no "
                              "Content-Length)")

    def read(self, start, length):
        try:
            data = self.fs.cat_file(self.fs_path, start=start, end=start + length)
        except OSError as e:
            raise AtmoraError(f"{self.url}: reading bytes {start}..{start + length - 1}: "
                              f"{e}") from None
        return check_range(self.url, start, length, data)


def check_range(url, start, length, data):
    """data, when it is the asked-for range; a server that ignores the Range
    header sends the whole file instead."""
    if len(data) > length:
        raise AtmoraError(f"{url}: asked for bytes {start}..{start + length - 1} and got "
                          f"{len(data)} bytes: the server must honour byte ranges (Range "
                          "requests)")
    if len(data) < length:
        raise AtmoraError(f"{url}: bytes {start}..{start + length - 1} are cut short "
                          f"({len(data)} arrived)")
    return data


def open_file(source, storage_options=None):
    """A File on a path, a file object or an fsspec URL."""
    if is_file_object(source):
        name = getattr(source, "name", None)
        name = os.fsdecode(name) if isinstance(name, (str, bytes)) else repr(source)
        return File.from_ranges(FileObjectRanges(source), name)
    if is_fsspec_file(source):
        url = source.fs.unstrip_protocol(source.path)
        return File.from_ranges(FsspecRanges(url, fs=source.fs), url)
    if is_url(source) and not source.startswith("file://"):
        return File.from_ranges(FsspecRanges(source, storage_options), source)
    if is_url(source):
        source = source[len("file://"):]
    return File(source)


def source_name(source):
    """What encoding["source"] says: the absolute path of a local file, else
    the URL or the file object's name."""
    if is_file_object(source):
        name = getattr(source, "name", None)
        return os.path.abspath(os.fsdecode(name)) if isinstance(name, (str, bytes)) else None
    if is_fsspec_file(source):
        return source.fs.unstrip_protocol(source.path)
    if is_url(source):
        return os.path.abspath(source[len("file://"):]) if source.startswith("file://") \
            else source
    return os.path.abspath(os.fsdecode(os.fspath(source)))
