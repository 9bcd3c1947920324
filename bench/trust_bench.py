#!/usr/bin/env python3
"""CPU time of a small upload with the system's roots, from its hashed
directory and from its bundle, against the same upload with one root.

Runs the tool for a small file (1 KiB by default) against the local stack,
in alternating rounds, with three settings:

- one root: SSL_CERT_FILE names the stack's root alone;
- hashed directory: SSL_CERT_DIR names a hashed directory of the system's
  roots (links to those of /etc/ssl/certs) with the stack's root added, and
  SSL_CERT_FILE one other root, so that no bundle is read: the roots are
  looked up as on a system whose hashed directory is used alone;
- bundle only: SSL_CERT_FILE names the system's bundle
  (/etc/ssl/certs/ca-certificates.crt) with the stack's root at its end, and
  SSL_CERT_DIR an empty directory, as on a system without a hashed
  directory.

It prints the median CPU time (user plus system) of each and their ratios
to the one-root run. Target: the hashed directory costs no more than 1.10
times the CPU of the one-root run; the bundle's figure is reported.

    bench/trust_bench.py                    # builds the 'demo' preset first
    bench/trust_bench.py --binary path/to/vantori-upload \\
        --api-base-url https://127.0.0.1:18443

The upload API listens on the port of the binary's compiled-in base URL and
requires the client certificate, as the real one does."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "bench"))

import stack  # noqa: E402
from upload_bench import binary_and_base_url  # noqa: E402

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SYSTEM_DIR = "/etc/ssl/certs"
HASHED_NAME = re.compile(r"[0-9a-f]{8}\.[0-9]+")
TARGET = 1.10


def hashed_directory(path, root_file):
    """Makes `path` a hashed directory of the system's roots, as links to
    those of SYSTEM_DIR, with `root_file` added under its subject hash."""
    os.mkdir(path)
    for name in os.listdir(SYSTEM_DIR):
        if HASHED_NAME.fullmatch(name):
            os.symlink(os.path.join(SYSTEM_DIR, name), os.path.join(path, name))
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", root_file],
                            check=True, stdout=subprocess.PIPE, text=True).stdout.strip()
    number = 0
    while os.path.lexists(os.path.join(path, f"{digest}.{number}")):
        number += 1
    shutil.copy(root_file, os.path.join(path, f"{digest}.{number}"))


def cpu_seconds(command, env):
    """Runs the command; its user plus system CPU time in seconds."""
    process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stderr = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"the upload failed:\n{stderr.decode('utf-8', 'replace')}")
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--preset", default="demo",
                        help="configure preset to build and measure (default: demo)")
    parser.add_argument("--binary", help="measure this binary; no build")
    parser.add_argument("--api-base-url",
                        help="the binary's compiled-in base URL (default: what its --version says)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--size-kib", type=int, default=1)
    args = parser.parse_args()

    binary, base_url = binary_and_base_url(args)
    if not os.path.exists(SYSTEM_BUNDLE):
        raise SystemExit(f"{SYSTEM_BUNDLE} is missing: install ca-certificates")

    with tempfile.TemporaryDirectory(prefix="vantori-bench-") as work, \
            stack.Stack(base_url, lifetime=3600) as local:
        path = os.path.join(work, "firmware.axf")
        with open(path, "wb") as f:
            f.write(os.urandom(args.size_kib * 1024))
        with open(SYSTEM_BUNDLE) as f:
            system = f.read()
        with open(local.pki.ca_file) as f:
            root = f.read()
        bundle = os.path.join(work, "system-and-root.pem")
        with open(bundle, "w") as f:
            f.write(system + root)
        end = "-----END CERTIFICATE-----\n"
        other_root = os.path.join(work, "other-root.pem")
        with open(other_root, "w") as f:
            f.write(system[:system.index(end) + len(end)])  # the system's first root
        hashed = os.path.join(work, "hashed")
        hashed_directory(hashed, local.pki.ca_file)
        empty = os.path.join(work, "empty")
        os.mkdir(empty)

        identity = local.pki.client("ecdsa")
        base_env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VANTORI_", "SSL_CERT_")) and "proxy" not in k.lower()}
        command = [binary, "-customer_id=1", "-application_id=1", "-device_type=bench",
                   "-version=1", "-git_hash=bench", "-branch=bench", "-file=" + path,
                   "-cert_path=" + identity.cert, "-key_path=" + identity.key]
        stores = {
            "one root": {"SSL_CERT_FILE": local.pki.ca_file},
            "hashed directory": {"SSL_CERT_FILE": other_root, "SSL_CERT_DIR": hashed},
            "bundle only": {"SSL_CERT_FILE": bundle, "SSL_CERT_DIR": empty},
        }

        results = {name: [] for name in stores}
        for round_number in range(1, args.rounds + 1):
            for name, trust in stores.items():
                cpu = cpu_seconds(command, {**base_env, **trust})
                results[name].append(cpu)
                print(f"  round {round_number:2}  {name:<16} cpu {cpu * 1000:6.1f} ms",
                      flush=True)

    medians = {name: statistics.median(results[name]) for name in stores}
    one = medians["one root"]
    print(f"\n{args.size_kib} KiB upload, {args.rounds} rounds, median CPU (user + system):")
    for name, median in medians.items():
        print(f"  {name:<16} {median * 1000:6.1f} ms  ratio to one root {median / one:.2f}")
    ratio = medians["hashed directory"] / one
    print(f"  hashed directory / one root: {ratio:.2f} "
          f"(target <= {TARGET:.2f}: {'met' if ratio <= TARGET else 'MISSED'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
