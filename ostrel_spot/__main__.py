"""``python -m ostrel_spot``: the ``ostrel-spot`` command."""

from .cli import main

raise SystemExit(main())
