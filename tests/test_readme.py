"""The README's Python examples run as written and print what it shows.

Every ```python block is run in order in one namespace from the repository
root, as a reader pasting them into one session would. A block followed
directly by a ```text block must print exactly that text, and the output
shown for the first command must be what it prints.
"""

import contextlib
import importlib.util
import io
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# What each extra's model comes in, to tell whether the extra is installed.
EXTRA_MODULES = {"speech": "hama", "ocr": "rapidocr_onnxruntime"}
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.DOTALL | re.MULTILINE)


def readme_examples(text):
    """(code, expected output or None) for each python block, in order."""
    blocks = [(m.group(1), m.group(2), m.start(), m.end()) for m in FENCE.finditer(text)]
    examples = []
    for i, (lang, body, _, end) in enumerate(blocks):
        if lang != "python":
            continue
        expected = None
        if i + 1 < len(blocks):
            next_lang, next_body, next_start, _ = blocks[i + 1]
            if next_lang == "text" and not text[end:next_start].strip():
                expected = next_body
        examples.append((body, expected))
    return examples


def test_fence_parsing_pairs_code_with_its_shown_output():
    text = (
        "```python\nprint(1)\n```\n\n```text\n1\n```\n"
        "prose\n```python\nx = 2\n```\nprose between\n```text\nnot output\n```\n"
        "```sh\nls\n```\n"
    )
    assert readme_examples(text) == [("print(1)\n", "1\n"), ("x = 2\n", None)]


def test_readme_python_blocks_run_and_print_what_is_shown(monkeypatch):
    examples = readme_examples((ROOT / "README.md").read_text(encoding="utf-8"))
    assert examples, "the README has no python example"
    monkeypatch.chdir(ROOT)
    namespace = {"__name__": "__readme__"}
    for number, (code, expected) in enumerate(examples, 1):
        # A block that runs a model says so on its first line, and is left out where its extra is not installed.
        needs = re.match(r"# needs the \[(\w+)\] extra", code)
        if needs and importlib.util.find_spec(EXTRA_MODULES[needs.group(1)]) is None:
            continue
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(code, f"README.md python block {number}", "exec"), namespace)
        if expected is not None:
            assert out.getvalue() == expected, f"python block {number} printed otherwise"


@pytest.mark.parametrize("page", ["README.md", "docs/guide.md"])
def test_every_picture_a_page_shows_is_a_committed_png(page):
    text = (ROOT / page).read_text(encoding="utf-8")
    pictures = re.findall(r"!\[[^\]]*\]\(([^)\s]+)\)", text)
    assert pictures, f"{page} shows no picture"
    for picture in pictures:
        path = (ROOT / page).parent / picture
        assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n", picture


def test_readme_shows_what_its_first_command_prints():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    shown = [m.group(2) for m in FENCE.finditer(text) if m.group(1) == "" and m.group(2).startswith("== ")]
    assert len(shown) == 1, "the README shows no output of examples/spot_shipped.py"
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "spot_shipped.py")],
                         capture_output=True, text=True, cwd=ROOT)
    assert run.returncode == 0, run.stderr
    printed = run.stdout.splitlines()
    # A section whose model's extra is not installed (the 32-bit leg has neither) says so instead.
    sections = re.split(r"\n(?=== )", shown[0])
    needs = {"== a two-page PDF": EXTRA_MODULES["ocr"], "== a 65-second recording": EXTRA_MODULES["speech"]}
    kept = [s for s in sections if not any(s.startswith(head) and importlib.util.find_spec(module) is None
                                          for head, module in needs.items())]
    lines = [line for section in kept for line in section.splitlines() if line and line != "..."]
    assert [line for line in lines if line not in printed] == []
    # Shown in the order it is printed.
    assert [printed.index(line) for line in lines] == sorted(printed.index(line) for line in lines)


def test_the_keywords_file_it_shows_is_the_shipped_example_and_reads_as_it_says():
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    shown = [body for lang, body in FENCE.findall(text) if lang == "" and body.startswith("# A keywords file")]
    example = ROOT / "examples" / "keywords" / "example.txt"
    assert shown == [example.read_text(encoding="utf-8")]
    from ostrel_spot import read_keywords

    assert [(k.text, k.spellings, k.confidence) for k in read_keywords(example)] == [
        ("light", (), None),
        ("colour", ("colour", "color"), None),
        ("music", (["m", "j", "u", "z", "ɪ", "k"], ["m", "ju", "z", "ɪ", "k"]), None),
        ("the", (), 0.9),
    ]
