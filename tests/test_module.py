import os
import pickle
import shutil
import subprocess
import sys
import textwrap

import pytest

import ostrel


def test_module_contents_and_docs():
    public = {name for name in vars(ostrel) if not name.startswith("__")}
    assert public == {"Trie", "Ostrel"}
    assert ostrel.__doc__ == "Ostrel Module"
    assert ostrel.Trie.__doc__ is None
    assert ostrel.Ostrel.__doc__ == "Ostrel class."
    assert list(vars(ostrel)).index("Trie") < list(vars(ostrel)).index("Ostrel")


def test_build_for_another_interpreter_is_refused(tmp_path):
    other_build = os.environ.get("OSTREL_OTHER_BUILD")
    other_version = os.environ.get("OSTREL_OTHER_VERSION")
    if not other_build or not other_version:
        pytest.skip("run through scripts/run-tests.sh, which builds for both interpreters")
    assert other_version != f"{sys.version_info.major}.{sys.version_info.minor}"
    shutil.copy(other_build, tmp_path / "ostrel.so")
    probe = textwrap.dedent(
        """
        import sys
        sys.path.insert(0, sys.argv[1])
        try:
            import ostrel
        except ImportError as e:
            print(e)
        else:
            print("imported", ostrel.__file__)
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", probe, str(tmp_path)], capture_output=True, text=True, check=True
    ).stdout
    assert out == (
        f"Python version mismatch: module was compiled for Python {other_version}, "
        f"but the interpreter version is incompatible: {sys.version}.\n"
    )


def test_imports_and_works_without_numpy():
    # Blocking numpy in sys.modules makes every import of it fail.
    probe = textwrap.dedent(
        """
        import sys
        sys.modules["numpy"] = None
        import ostrel
        d = ostrel.Ostrel(["_", "a"], 0)
        d.add_words(["a"])
        d.set_beta(2.0)
        assert d.get_beta() == 2.0
        t = ostrel.Trie()
        t.add_word("a")
        assert t.has_word("a")
        try:
            d.search([[1.0, 0.0]])
        except ImportError:
            print("ImportError")
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", probe], capture_output=True, text=True, check=True
    ).stdout
    assert out == "ImportError\n"


@pytest.mark.parametrize("cls, args", [(ostrel.Trie, ()), (ostrel.Ostrel, (["a"], 0))])
def test_classes_take_no_new_attributes_and_do_not_pickle(cls, args):
    obj = cls(*args)
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        pickle.dumps(obj)


@pytest.mark.parametrize("cls, args", [(ostrel.Trie, ()), (ostrel.Ostrel, (["a"], 0))])
def test_subclass_must_call_base_init(cls, args):
    class Good(cls):
        pass

    class Bad(cls):
        def __init__(self, *a):
            pass

    Good(*args)
    with pytest.raises(TypeError, match="__init__"):
        Bad(*args)
