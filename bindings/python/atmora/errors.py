"""The package's exception and warning: both carry the library's own lines."""


class AtmoraError(Exception):
    """A call of libatmora failed; `lines` holds what the library said about it."""

    def __init__(self, what, lines=()):
        self.lines = list(lines)
        text = what if not self.lines else what + ":\n  " + "\n  ".join(self.lines)
        super().__init__(text)


class AtmoraWarning(UserWarning):
    """The library found something wrong with a file that still opened."""
