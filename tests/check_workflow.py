#!/usr/bin/env python3
"""Checks that the workflow's build job can run in the bare image it names:
every command that its steps run, that the Makefile's shell is, and that
scripts/install-deps.sh runs before it has installed anything, comes from a
package that the job installs first or that the image already holds (Debian's
"required" packages, all that a bare debian image has). And that every action
it uses is pinned by a whole commit, its tag beside it, and that the Windows
on ARM job runs only where there is a runner for it: hosted ones in a public
repository, or one that the repository names.

    check_workflow.py ROOT

The packages are looked up on this Debian machine (dpkg -S), whose release
must be the image's."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

# What scripts/install-deps.sh itself runs, as root, before anything is
# installed (sudo only when not root).
INSTALLER_NEEDS = ["bash", "id", "dpkg-query", "dpkg", "grep", "apt-get", "env"]


def build_job(text):
    """The lines of the workflow's build job, and the image it runs in."""
    job = re.search(r"^  build:\n((?:    .*\n|\s*\n)+)", text, flags=re.M)
    if not job:
        raise SystemExit("no build job in the workflow")
    image = re.search(r"^\s+image:\s*(\S+)", job.group(1), flags=re.M)
    return job.group(1), image.group(1) if image else None


def runs(job):
    """The commands of the job's run steps, in order (one-line steps)."""
    commands = []
    for line in re.findall(r"^\s+(?:- )?run:\s*(.+)$", job, flags=re.M):
        commands += [part.strip() for part in re.split(r"&&|\|\||;|\|", line) if part.strip()]
    return commands


def package_of(command):
    path = shutil.which(command)
    if not path:
        return None
    for candidate in dict.fromkeys([path, os.path.realpath(path),
                                    "/bin/" + command, "/usr/bin/" + command]):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True,
                               check=False).stdout
        if found:
            return found.split(":")[0].split(",")[0].strip()
    return None


def priority(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Priority}", package], capture_output=True,
                          text=True, check=False).stdout.strip()


def pins(text):
    """Problems unless every action is used at a whole commit, with its tag in a comment."""
    problems = []
    for line in re.findall(r"^\s*(?:- )?uses:\s*(.+)$", text, flags=re.M):
        if not re.fullmatch(r"[\w.-]+/[\w./-]+@[0-9a-f]{40} # v\d+(\.\d+)*", line.strip()):
            problems.append(f"an action not pinned by its commit and tag: {line.strip()}")
    return problems


def arm64_job(text):
    """Problems unless the Windows on ARM job is kept to repositories that have a runner
    for it, and says why."""
    job = re.search(r"^  (windows-arm64):\n((?:    .*\n|\s*\n)+)", text, flags=re.M)
    if not job:
        return ["no Windows on ARM job (windows-arm64)"]
    comment = " ".join(line.strip(" #") for line in
                       text[:job.start()].rsplit("\n\n", 1)[-1].splitlines())
    problems = []
    if "public repositories" not in comment:
        problems.append("the Windows on ARM job does not say whose are the hosted ARM64 runners")
    if not re.search(r"^    if: .*github\.event\.repository\.private", job.group(2), flags=re.M):
        problems.append("the Windows on ARM job is not skipped where there is no runner for it")
    if not re.search(r"^    runs-on: .*windows-11-arm", job.group(2), flags=re.M):
        problems.append("the Windows on ARM job does not run on the hosted ARM64 runner")
    return problems


def main():
    root = pathlib.Path(sys.argv[1])
    text = (root / ".github" / "workflows" / "windows.yml").read_text()
    job, image = build_job(text)
    problems = pins(text) + arm64_job(text)
    debian = (pathlib.Path("/etc/os-release").read_text())
    version = re.search(r'^VERSION_ID="?(\d+)', debian, flags=re.M).group(1)
    if image != f"debian:{version}":
        problems.append(f"the build job runs in {image}, not this machine's debian:{version}")
    commands = runs(job)
    installs = [c for c in commands if re.match(r"apt-get\s+install\b", c)]
    installed = {word for c in installs for word in c.split()[2:] if not word.startswith("-")}
    first_make = next((i for i, c in enumerate(commands) if c.split()[0] == "make"), None)
    if first_make is None:
        problems.append("the build job runs no make")
    elif not installs or commands.index(installs[-1]) > first_make:
        problems.append("the build job runs make before it installs its packages")
    shell = re.search(r"^SHELL\s*:?=\s*(\S+)", (root / "Makefile").read_text(), flags=re.M)
    # The checkout gives the commit that the release names only when git is there.
    needed = [c.split()[0] for c in commands] + ["git"] + INSTALLER_NEEDS
    needed += [pathlib.Path(shell.group(1)).name] if shell else []
    for command in dict.fromkeys(needed):
        package = package_of(command)
        if package is None:
            problems.append(f"no package of this machine gives {command}")
        elif package not in installed and priority(package) != "required":
            problems.append(f"{command} (package {package}, priority {priority(package)}) is "
                            f"neither in the image nor among the packages the job installs "
                            f"({', '.join(sorted(installed))})")
    for problem in problems:
        print(f"FAILED: {problem}")
    if not problems:
        print(f"the build job's commands all come from {image} or from: "
              f"{', '.join(sorted(installed))}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
