"""Real forward proxies from Debian's packages, as users run them: Squid
(package squid) and tinyproxy (package tinyproxy-bin, the program without
the package's system service), each an instance of its own on 127.0.0.1
with its configuration and logs in a temporary folder of its own.

Each runs in the foreground under a small bash watcher that kills it when
its standard input closes (stop(), or the end of the process that started
it, however it ends) or after `lifetime` seconds."""

import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

START_LIMIT = 20.0


def _free_port():
    """A port of 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _program(name, *directories):
    """The path of the program `name` on the PATH, in /usr/sbin or in
    `directories`."""
    found = shutil.which(name, path=os.pathsep.join(
        [os.environ.get("PATH", ""), "/usr/sbin", "/usr/bin", *directories]))
    if found is None:
        raise OSError(f"no {name} installed (scripts/bootstrap installs it)")
    return found


class _ForegroundProxy:
    """A proxy program, `name` on the PATH, that runs in the foreground with
    its files in `self.dir`, listening on 127.0.0.1:`self.port`; `log_file`,
    the file `log` there, records each request."""

    def __init__(self, name, log, lifetime):
        self.program = _program(name)
        self.dir = tempfile.mkdtemp(prefix=f"vantori-{name}-")
        self.port = _free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.log_file = os.path.join(self.dir, log)
        self._name = name
        self._lifetime = lifetime
        self._process = None

    def _configure(self, lines):
        """Writes the configuration file; returns its path."""
        path = os.path.join(self.dir, f"{self._name}.conf")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def _start(self, command):
        output = open(os.path.join(self.dir, "output.log"), "wb")
        with output:
            self._process = subprocess.Popen(
                ["bash", "-c", '"$@" & child=$!; read -r -t "$LIFETIME" _; kill -KILL "$child"; '
                 'wait "$child"', "bash", *command],
                env=dict(os.environ, LIFETIME=str(int(self._lifetime))),
                stdin=subprocess.PIPE, stdout=output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline and self._process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop(remove=False)
        raise OSError(f"{self._name} did not start on port {self.port}; see {self.dir}: "
                      f"{self._tail()}")

    def _tail(self):
        text = ""
        for name in sorted(os.listdir(self.dir)):
            if name.endswith(".log"):
                with open(os.path.join(self.dir, name), errors="replace") as f:
                    text += f"{name}: {f.read()[-2000:]}\n"
        return text

    def log(self):
        """What the proxy's log holds so far."""
        with open(self.log_file, errors="replace") as f:
            return f.read()

    def reset(self):
        pass

    def stop(self, remove=True):
        if self._process is not None:
            try:
                self._process.stdin.close()
            except OSError:
                pass
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
            self._process = None
        if remove:
            shutil.rmtree(self.dir, ignore_errors=True)


class Squid(_ForegroundProxy):
    """Squid that allows CONNECT to `allowed_ports` alone and, with `users`
    ({name: password}), asks for basic authentication checked by Squid's own
    basic_ncsa_auth helper against an htpasswd file. The access log
    (`log()`) has a line per request, as "TCP_TUNNEL/200 ... CONNECT
    127.0.0.1:PORT ci ..." or "TCP_DENIED/407 ...".

    What the configuration relies on, read in Debian's /etc/squid/squid.conf
    (Squid 5.7) and the basic_ncsa_auth(8) manual page:
    - "http_access" rules are checked in order, the first match decides; a
      CONNECT that a "deny" rule matches is answered 403, one that needs
      credentials that are missing or wrong 407 ("proxy_auth REQUIRED").
    - "acl NAME port N" matches the port of a CONNECT's target; the method
      ACL "CONNECT" is built in.
    - basic_ncsa_auth reads "user:hash" lines as htpasswd writes them and
      takes MD5 ("$apr1$") hashes, which `openssl passwd -apr1` makes.
    - Run as root, Squid works as its cache_effective_user, "proxy" in
      Debian's build: that user must be able to write the logs' folder.
    - "-N" keeps Squid in the foreground, with no kid processes; the
      "stdio:" access log is written as each request ends."""

    def __init__(self, allowed_ports, users=None, lifetime=1800.0):
        super().__init__("squid", "access.log", lifetime)
        lines = [
            f"http_port 127.0.0.1:{self.port}",
            f"pid_filename {self.dir}/squid.pid",
            f"access_log stdio:{self.log_file}",
            f"cache_log {self.dir}/cache.log",
            f"coredump_dir {self.dir}",
            "cache deny all",
            "shutdown_lifetime 0 seconds",
            "pinger_enable off",
            "netdb_filename none",
            "visible_hostname vantori-test-squid",
            # Every target is an address: no name is ever looked up.
            "dns_nameservers 127.0.0.1",
            "acl allowed_ports port " + " ".join(str(port) for port in allowed_ports),
            "http_access deny CONNECT !allowed_ports",
        ]
        if users:
            passwords = os.path.join(self.dir, "passwords")
            with open(passwords, "w") as f:
                for user, password in users.items():
                    hashed = subprocess.run(["openssl", "passwd", "-apr1", "-stdin"],
                                            input=password, capture_output=True, text=True,
                                            check=True).stdout.strip()
                    f.write(f"{user}:{hashed}\n")
            lines += [
                f"auth_param basic program {_program('basic_ncsa_auth', '/usr/lib/squid')} "
                f"{passwords}",
                "auth_param basic realm vantori-test",
                "acl users proxy_auth REQUIRED",
                "http_access allow users",
            ]
        else:
            lines.append("http_access allow localhost")
        lines.append("http_access deny all")
        conf = self._configure(lines)
        if os.geteuid() == 0:
            user = pwd.getpwnam("proxy")
            for path in (self.dir, *(os.path.join(self.dir, n) for n in os.listdir(self.dir))):
                os.chown(path, user.pw_uid, user.pw_gid)
        self._start([self.program, "-N", "-f", conf])


class Tinyproxy(_ForegroundProxy):
    """tinyproxy that allows CONNECT to `allowed_ports` alone. Its log
    (`log()`) names each request ("Request (file descriptor 5): CONNECT
    127.0.0.1:PORT HTTP/1.1") and each refusal ("Refused CONNECT method on
    port PORT").

    What the configuration relies on, read in tinyproxy.conf(5) and the
    package's /etc/tinyproxy/tinyproxy.conf (tinyproxy 1.11.1):
    - "ConnectPort" lines list the ports that CONNECT may reach; without
      any, every port is allowed. Another port is refused with 403 (its
      status line says "403 Access violation").
    - "Allow" lists the clients that may use the proxy; "Listen" the address
      it listens on; "-d" keeps it in the foreground.
    - Run as root without "User", it stays the user that started it."""

    def __init__(self, allowed_ports, lifetime=1800.0):
        super().__init__("tinyproxy", "tinyproxy.log", lifetime)
        conf = self._configure([
            f"Port {self.port}",
            "Listen 127.0.0.1",
            "Timeout 60",
            f'LogFile "{self.log_file}"',
            "LogLevel Info",
            f'PidFile "{self.dir}/tinyproxy.pid"',
            "MaxClients 20",
            "Allow 127.0.0.1",
            *(f"ConnectPort {port}" for port in allowed_ports),
        ])
        self._start([self.program, "-d", "-c", conf])
