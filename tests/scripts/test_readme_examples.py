"""scripts/readme-examples on small READMEs worked out by hand: what it runs,
what it compares, what it skips, and what it refuses (run by ctest)."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                      "readme-examples")

HEAD = """# t

    true

Contents: [A](#a-part) · [B](#b-part)

## A part

### B part

"""


def run(readme_body, extra=None):
    """Runs the script, copied into a fresh git checkout, on a README of
    HEAD + readme_body; returns (status, output)."""
    root = tempfile.mkdtemp()
    try:
        os.mkdir(os.path.join(root, "scripts"))
        shutil.copy(SCRIPT, os.path.join(root, "scripts", "readme-examples"))
        with open(os.path.join(root, "README.md"), "w") as f:
            f.write(HEAD + readme_body)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        subprocess.run(["git", "-C", root, "-c", "user.name=t", "-c", "user.email=t@t",
                        "commit", "-qm", "t"], check=True)
        if extra:
            extra(root)
        r = subprocess.run([sys.executable, os.path.join(root, "scripts", "readme-examples")],
                           cwd=root, capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr
    finally:
        shutil.rmtree(root)


CASES = [
    # (what, README body, expected status, text the output must hold)
    ("state carries over; exact output", """
    $ x=1; cd /tmp
    $ echo $x; pwd
    1
    /tmp
""", 0, "2 commands after the quick start, 0 blocks not run, 0 problems"),
    ("a wrong line is shown", """
    $ echo 1
    2
""", 1, "-2\n    +1"),
    ("'...' stands for any lines, but not for a wrong last one", """
    $ printf 'a\\nb\\nc\\n'
    a
    ...
    c
    $ printf 'a\\nb\\nc\\n'
    a
    ...
    d
""", 1, "1 problems"),
    ("a here-document and continued lines", """
    $ cat <<'EOF' |
    one
    two
    EOF
        tr a-z A-Z && \\
        echo done
    ONE
    TWO
    done
""", 0, "0 problems"),
    ("standard error in its place", """
    $ echo out; echo err >&2; echo out2
    out
    err
    out2
""", 0, "0 problems"),
    ("a block marked as not run is skipped", """
This one needs a cluster (not run by scripts/readme-examples):

    $ false
    never
""", 0, "1 blocks not run, 0 problems"),
    ("a file written into the checkout is refused", """
    $ touch left-behind
""", 1, "wrote into the checkout: ?? left-behind"),
    ("a link to a missing heading", """
See [there](#nowhere).
""", 1, "link to #nowhere"),
    ("a heading the contents list leaves out", """
### C part
""", 1, "leaves out \"### C part\""),
]


def main():
    failed = 0
    for what, body, status, text in CASES:
        rc, out = run(body)
        if rc != status or text not in out:
            failed += 1
            print(f"FAIL {what}: status {rc} (want {status}), output:\n{out}")
    print(f"{len(CASES) - failed} of {len(CASES)} cases as expected")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
