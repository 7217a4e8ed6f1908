"""The constants of the project's C++ headers that the checks state, as the
release build's host program (tests/constants/print_constants.cpp) wrote
them from the headers: build/release/constants.json, {namespace: {name:
value}}. No check reads a header itself."""
import json
import pathlib

PATH = pathlib.Path(__file__).resolve().parent.parent / "build" / "release" / "constants.json"


def of(namespace):
    """{name: value} of the constants of namespace, e.g. "sigtest::kit"."""
    if not PATH.is_file():
        raise SystemExit(f"{PATH} is missing: the release build writes it (make dist)")
    return json.loads(PATH.read_text(encoding="utf-8"))[namespace]
