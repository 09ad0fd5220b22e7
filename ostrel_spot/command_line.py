"""What the ``ostrel-spot`` command and its subcommands share: one-line errors."""

from __future__ import annotations

import argparse
import sys
from typing import NoReturn

PROG = "ostrel-spot"


class OneLineParser(argparse.ArgumentParser):
    """An argument parser whose errors are one line, without the usage text."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def positive_int(text: str) -> int:
    value = int(text)
    if value < 1:
        raise ValueError(text)
    return value


positive_int.__name__ = "whole number of at least 1"


def show_warning(message: Warning | str, *args: object, **kwargs: object) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)
