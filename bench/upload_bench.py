#!/usr/bin/env python3
"""Upload speed and memory of vantori-upload against curl.

Uploads one large file (1 GiB by default) with the tool and with `curl -T`
to the same local HTTPS sink, which throws the bytes away and is not the
bottleneck, in alternating rounds, and prints the median wall time of each,
their ratio tool/curl, the CPU time of each and the tool's peak resident set
size (from /usr/bin/time -v). Targets: wall time no more than curl's; peak
RSS at most the file size plus 32 MiB (the file is held in memory once).

    bench/upload_bench.py                   # builds the 'demo' preset first
    bench/upload_bench.py --preset release-local
    bench/upload_bench.py --binary path/to/vantori-upload \\
        --api-base-url https://127.0.0.1:18443

The stub upload API listens on the port of the binary's compiled-in base
URL (what the binary's --version says unless --api-base-url is given)
and requires the client certificate, as the real one does."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

import stack  # noqa: E402

MIB = 1 << 20
# The presigned URL's query, as S3 would give it; the sink ignores it.
QUERY = "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=bench"


def build(preset):
    """Configures and builds the preset; its build directory."""
    configured = subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True,
                                stdout=subprocess.PIPE, text=True).stdout
    match = re.search(r"^-- Build files have been written to: (.*)$", configured, re.M)
    subprocess.run(["cmake", "--build", "--preset", preset], cwd=ROOT, check=True)
    return match.group(1) if match else os.path.join(ROOT, "build", preset)


def binary_and_base_url(args):
    """The binary to measure (args.binary, else the preset's, built) and its
    compiled-in base URL (args.api_base_url, else what `--version` says)."""
    binary = args.binary or os.path.join(build(args.preset), "app", "main", "vantori-upload")
    if args.api_base_url:
        return binary, args.api_base_url
    said = subprocess.run([binary, "--version"], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    match = re.search(r"^upload API: (\S+)$", said, re.M)
    if match is None:
        raise SystemExit(f"{binary} --version names no upload API: give --api-base-url")
    return binary, match.group(1)


def make_file(path, size):
    block = os.urandom(16 * MIB)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= len(block)


def timed(command, env):
    """Runs under /usr/bin/time -v: (wall seconds, CPU seconds, peak RSS bytes)."""
    started = time.monotonic()
    completed = subprocess.run(["/usr/bin/time", "-v", *command], env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    wall = time.monotonic() - started
    report = completed.stderr.decode("utf-8", "replace")
    if completed.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({completed.returncode}):\n{report}")

    def field(name):
        match = re.search(r"^\s*" + re.escape(name) + r": (\S+)$", report, re.M)
        if match is None:
            raise SystemExit(f"/usr/bin/time gave no '{name}':\n{report}")
        return float(match.group(1))

    cpu = field("User time (seconds)") + field("System time (seconds)")
    return wall, cpu, int(field("Maximum resident set size (kbytes)")) * 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--preset", default="demo",
                        help="configure preset to build and measure (default: demo)")
    parser.add_argument("--binary", help="measure this binary; no build")
    parser.add_argument("--api-base-url",
                        help="the binary's compiled-in base URL (default: what its --version says)")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    binary, base_url = binary_and_base_url(args)
    if not os.path.exists("/usr/bin/time") or shutil.which("curl") is None:
        raise SystemExit("/usr/bin/time or curl is missing: run scripts/bootstrap")

    size = args.size_mib * MIB
    with tempfile.TemporaryDirectory(prefix="vantori-bench-") as work, \
            stack.Stack(base_url, lifetime=3600) as local:
        path = os.path.join(work, "firmware.axf")
        print(f"Making a {args.size_mib} MiB file...", flush=True)
        make_file(path, size)
        sink = local.sink()
        url = sink.url("/bench/firmware.axf?" + QUERY)
        local.api.answer_with_url(url)
        identity = local.pki.client("ecdsa")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("VANTORI_") and "proxy" not in k.lower()}
        env["SSL_CERT_FILE"] = local.pki.ca_file
        tool_command = [binary, "-customer_id=1", "-application_id=1", "-device_type=bench",
                        "-version=1", "-git_hash=bench", "-branch=bench", "-file=" + path,
                        "-cert_path=" + identity.cert, "-key_path=" + identity.key]
        curl_command = ["curl", "-sS", "-o", "/dev/null", "--fail", "--cacert", local.pki.ca_file,
                        "-T", path,
                        "-H", "Content-Type: application/octet-stream", url]

        results = {"vantori-upload": [], "curl -T": []}
        for round_number in range(1, args.rounds + 1):
            for name, command in (("vantori-upload", tool_command), ("curl -T", curl_command)):
                received = len(sink.received)
                wall, cpu, rss = timed(command, env)
                if len(sink.received) != received + 1 or sink.received[-1][2] != size:
                    raise SystemExit(f"{name}: the sink did not receive the whole file")
                results[name].append((wall, cpu, rss))
                print(f"  round {round_number}  {name:<15} wall {wall:6.2f} s  "
                      f"cpu {cpu:6.2f} s  peak RSS {rss / MIB:7.1f} MiB", flush=True)

    def median(name, index):
        return statistics.median(r[index] for r in results[name])

    tool_wall, curl_wall = median("vantori-upload", 0), median("curl -T", 0)
    tool_rss = max(r[2] for r in results["vantori-upload"])
    limit = size + 32 * MIB
    print(f"\nFile: {args.size_mib} MiB, {args.rounds} rounds, medians:")
    print(f"  vantori-upload  wall {tool_wall:6.2f} s  cpu {median('vantori-upload', 1):6.2f} s")
    print(f"  curl -T         wall {curl_wall:6.2f} s  cpu {median('curl -T', 1):6.2f} s")
    print(f"  wall-time ratio tool/curl: {tool_wall / curl_wall:.2f} "
          f"(target <= 1.00: {'met' if tool_wall <= curl_wall else 'MISSED'})")
    print(f"  tool peak RSS: {tool_rss / MIB:.1f} MiB = file size + "
          f"{(tool_rss - size) / MIB:.1f} MiB (target <= file size + 32 MiB: "
          f"{'met' if tool_rss <= limit else 'MISSED'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
