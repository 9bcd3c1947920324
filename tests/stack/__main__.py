"""Command line of the local stack (run from the source root):

    python3 -m tests.stack serve --api-base-url https://127.0.0.1:18443
        Starts the PKI, S3 and the upload API; prints `export NAME=value`
        lines for a shell, then "# ready"; runs until SIGINT or SIGTERM, until
        the process that started it ends, or until --lifetime seconds passed.

    python3 -m tests.stack verify --s3-url URL [--key KEY] [--remove] FILE
        Reads the one object in the stack's bucket and compares it with FILE:
        prints both sizes and SHA-256 digests; exit status 0 when identical
        (and, with --key, the object's key is KEY). --remove then deletes
        the object, so that the next upload to the stack is again its one.
"""

import argparse
import hashlib
import os
import shlex
import signal
import sys
import threading

from . import Stack
from .s3 import BUCKET, LocalS3


def serve(args):
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop.set())
    parent = os.getppid()
    directory = args.dir
    if directory:
        os.makedirs(directory, exist_ok=True)
    try:
        stack = Stack(args.api_base_url, client_auth=args.client_auth, lifetime=args.lifetime,
                      directory=directory)
    except OSError as error:
        print(f"cannot start the local stack: {error}", file=sys.stderr)
        return 1
    with stack:
        client = stack.pki.client(args.identity)
        values = {
            "VANTORI_STACK_API_URL": stack.api_base_url + "/upload",
            "VANTORI_STACK_CLIENT_AUTH": args.client_auth,
            "VANTORI_STACK_S3_URL": stack.s3.http_url,
            "VANTORI_STACK_S3_HTTPS_URL": stack.s3.https_url,
            "VANTORI_STACK_BUCKET": BUCKET,
            "VANTORI_STACK_CA": stack.pki.ca_file,
            "VANTORI_STACK_CERT": client.cert,
            "VANTORI_STACK_KEY": client.key,
            "VANTORI_STACK_PID": str(os.getpid()),
        }
        for name, value in values.items():
            print(f"export {name}={shlex.quote(value)}")
        print("# ready", flush=True)
        # Ends on a signal, when the parent goes away, or at the lifetime.
        while not stop.wait(0.5):
            if os.getppid() != parent or stack._stopped.is_set():
                break
        for key, _ in stack.api.issued:
            print(f"# issued s3://{BUCKET}/{key}", file=sys.stderr)
    return 0


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def verify(args):
    client = LocalS3._client(args.s3_url)
    listing = client.list_objects_v2(Bucket=BUCKET).get("Contents", [])
    with open(args.file, "rb") as f:
        local = f.read()
    if len(listing) != 1:
        print(f"expected one object in s3://{BUCKET}, found {len(listing)}")
        return 1
    key = listing[0]["Key"]
    remote = client.get_object(Bucket=BUCKET, Key=key)["Body"].read()
    print(f"  object in S3: s3://{BUCKET}/{key}")
    if args.remove:
        client.delete_object(Bucket=BUCKET, Key=key)
    if args.key is not None and key != args.key:
        print(f"  expected the key {args.key}")
        return 1
    width = max(len(args.file), len("S3 object"))
    print(f"  {args.file:<{width}}  {len(local):>12} bytes  sha256 {sha256(local)}")
    print(f"  {'S3 object':<{width}}  {len(remote):>12} bytes  sha256 {sha256(remote)}")
    same = local == remote
    print("  identical, byte for byte" if same else "  DIFFERENT")
    return 0 if same else 1


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m tests.stack")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("serve", help="run the stack until interrupted")
    p.add_argument("--api-base-url", required=True,
                   help="the tool's built-in base URL; the upload API listens on its port")
    p.add_argument("--client-auth", choices=["required", "optional", "none"],
                   default="required", help="client certificates at the upload API")
    p.add_argument("--identity", default="ecdsa",
                   choices=["rsa", "ecdsa", "ed25519", "chain"],
                   help="the client identity printed as VANTORI_STACK_CERT/KEY")
    p.add_argument("--lifetime", type=float, default=3600.0,
                   help="seconds after which the stack stops by itself")
    p.add_argument("--dir", help="directory for the PKI (default: a temporary one, removed)")
    p.set_defaults(run=serve)
    p = commands.add_parser("verify", help="compare the bucket's one object with a file")
    p.add_argument("--s3-url", required=True)
    p.add_argument("--key", help="the object key expected")
    p.add_argument("--remove", action="store_true", help="delete the object afterwards")
    p.add_argument("file")
    p.set_defaults(run=verify)
    args = parser.parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
