"""The constants of the project's C++ headers that the checks state, as the
release build's host program (tests/constants/print_constants.cpp) wrote
them from the headers: build/release/constants.json, {namespace: {name:
value}}. No check reads a header itself."""
import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Where in a tree its release build (the preset's folder) writes them.
PLACE = pathlib.PurePath("build", "release", "constants.json")


def of(namespace, root=ROOT):
    """{name: value} of the constants of namespace, e.g. "sigtest::kit", as
    the release build of the tree root wrote them."""
    path = pathlib.Path(root, PLACE)
    if not path.is_file():
        raise SystemExit(f"{path} is missing: the release build writes it (make dist)")
    return json.loads(path.read_text(encoding="utf-8"))[namespace]
