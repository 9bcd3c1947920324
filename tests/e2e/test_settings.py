"""Settings through the real binary: the configuration file named by -json,
the project directory, options and environment variables.

No credentials are needed: a run that gets past the settings stops at the
input-file checks, whose message names the resolved path that was tested,
or at loading the (dummy) certificate and key."""

import json
import os

from harness import WINDOWS, TempDirTestCase, clean_env, run_tool, windows_path

ALL_REQUIRED = ("ERROR: JSON config file is missing required keys: device_type, version, "
                "git_hash, branch, file, customer_id, application_id")
PARSE = "ERROR: failed to parse JSON config file: "
INTEGER = "expected a whole number within the signed 64-bit range"
MAX_CONFIG_BYTES = 16 << 20


def required(name):
    return f"ERROR: {name} is required but not provided (flag, --json config, or env var)"


def complete_config(**fields):
    config = dict(customer_id=1, application_id=2, device_type="dev", version="1.0",
                  git_hash="abc", branch="main", file="fw/app.axf")
    config.update(fields)
    return config


class SettingsTestCase(TempDirTestCase):
    def setUp(self):
        super().setUp()
        # The project directory, and an unrelated working directory that
        # holds decoys under the same names.
        self.proj = os.path.join(self.tmp, "proj")
        self.cwd = os.path.join(self.tmp, "cwd")
        os.makedirs(os.path.join(self.proj, "conf"))
        os.makedirs(os.path.join(self.cwd, "conf"))
        # The project directory as the tool is told it: under Windows rules
        # a path is absolute only with a drive, so wine's Z: is named.
        self.proj_arg = windows_path(self.proj) if WINDOWS else self.proj

    def joined(self, relative):
        """A path under the project directory as the tool writes it."""
        if WINDOWS:
            return self.proj_arg + "\\" + relative.replace("/", "\\")
        return self.proj + "/" + relative

    def write_config(self, config, name="conf/cfg.json", directory=None):
        data = config if isinstance(config, (bytes, str)) else json.dumps(config)
        return self.write(os.path.join(directory or self.proj, name), data)

    def run_tool(self, args, env=None, cwd=None):
        run = run_tool(args, env=env if env is not None else clean_env(), cwd=cwd or self.cwd)
        self.assertEqual(run.status, 1, run.stderr)
        return run

    def assertFatal(self, run, line):
        self.assertEqual(run.log_messages(), [line])


class ConfigFileTest(SettingsTestCase):
    def test_not_found(self):
        # Only the project directory counts: the decoy in the working
        # directory is not read.
        self.write_config(complete_config(), directory=self.cwd)
        for name in ["conf/cfg.json", "conf", "./conf/../conf/cfg.json"]:
            with self.subTest(name):
                run = self.run_tool(["-json", name, "-project_dir", self.proj_arg])
                self.assertFatal(run, "ERROR: JSON config file not found: " + name)
        run = self.run_tool(["-json", os.path.join(self.proj, "missing.json")])
        self.assertFatal(run, "ERROR: JSON config file not found: "
                         + os.path.join(self.proj, "missing.json"))

    def test_refused_contents(self):
        cases = [
            ("empty", b"", PARSE + "syntax error at line 1, column 1: "),
            ("syntax over type", b'{"customer_id":"1",}',
             PARSE + "syntax error at line 1, column 20: "),
            ("byte-order mark", b'\xef\xbb\xbf{}', PARSE + "syntax error at line 1, column 1: "),
            ("raw line break in PEM text",
             b'{"cert_data":"-----BEGIN CERTIFICATE-----\nAA==\n"}',
             PARSE + "syntax error at line 1, column 42: "),
            ("too deep", b"{\"x\":" + b"[" * 100000,
             PARSE + "syntax error at line 1, column 10005: "),
            ("NUL byte after the object", b'{"x":1}\n\0' + json.dumps(complete_config()).encode(),
             PARSE + "syntax error at line 2, column 1: "),
            ("integer as a string", json.dumps(complete_config(customer_id="5")).encode(),
             PARSE + f'key "customer_id": {INTEGER}, got a string'),
            ("top-level array", json.dumps([complete_config()]).encode(),
             PARSE + "the top level must be an object, not an array"),
            ("larger than 16 MiB", b"{}" + b" " * (MAX_CONFIG_BYTES - 1),
             PARSE + "the file is larger than 16 MiB"),
            ("empty object", b"{}", ALL_REQUIRED),
            ("null", b"null", ALL_REQUIRED),
            ("empty, zero and null count as missing",
             json.dumps(complete_config(version="", customer_id=0, file=None, branch=" ")).encode(),
             "ERROR: JSON config file is missing required keys: version, file, customer_id"),
        ]
        for name, data, line in cases:
            with self.subTest(name):
                self.write_config(data)
                run = self.run_tool(["-json=conf/cfg.json", "-project_dir=" + self.proj_arg])
                messages = run.log_messages()
                self.assertEqual(len(messages), 1, messages)
                if line.startswith(PARSE + "syntax error"):
                    self.assertTrue(messages[0].startswith(line), messages[0])
                else:
                    self.assertEqual(messages[0], line)

    def test_endless_input(self):
        run = self.run_tool(["-json", "/dev/zero"])
        self.assertFatal(run, PARSE + "the file is larger than 16 MiB")

    def test_options_do_not_stand_in_for_required_keys(self):
        self.write_config({"cert_data": "x", "key_data": "y", "timeout": 5})
        run = self.run_tool(["-json", "conf/cfg.json", "-project_dir", self.proj_arg,
                             "-customer_id=1", "-application_id=2", "-device_type=dev",
                             "-version=1.0", "-git_hash=abc", "-branch=main", "-file=a.axf"])
        self.assertFatal(run, ALL_REQUIRED)

    def test_empty_json_option_reads_nothing(self):
        run = self.run_tool(["-json=", "-customer_id=1", "-application_id=2", "-device_type=d",
                             "-version=1", "-git_hash=g", "-branch=b", "-file=a.axf"])
        self.assertFatal(run, "ERROR: certificate file not found: certificate.pem.crt")


class ResolutionTest(SettingsTestCase):
    def test_file_supplies_every_value(self):
        # Relative paths inside the file follow the project directory, not
        # the file's own directory. The environment cannot override the file.
        self.write_config(complete_config(cert_path="keys/c.crt", key_path="keys//k.key"))
        env = clean_env(VANTORI_CUSTOMER_ID="x", VANTORI_APPLICATION_ID="0",
                        VANTORI_DEVICE_TYPE="")
        args = ["-json", "conf/cfg.json", "-project_dir", self.proj_arg]
        loaded = "Loaded config from conf/cfg.json"

        run = self.run_tool(args, env=env)
        self.assertEqual(run.log_messages(), [
            loaded, "ERROR: certificate file not found: " + self.joined("keys/c.crt")])

        self.write(os.path.join(self.proj, "keys/c.crt"), "not a certificate")
        self.write(os.path.join(self.proj, "keys/k.key"), "not a key")
        run = self.run_tool(args, env=env)
        self.assertEqual(run.log_messages(), [
            loaded, "ERROR: AXF file not found: " + self.joined("fw/app.axf")])

        self.write(os.path.join(self.proj, "fw/app.axf"), b"\x7fELF")
        run = self.run_tool(args, env=env)
        messages = run.log_messages()
        self.assertEqual(messages[0], loaded)
        self.assertTrue(messages[1].startswith("ERROR: load cert/key pair: "), messages)

    def test_paths_without_project_dir_are_used_unchanged(self):
        self.write_config(complete_config(file="./fw/../fw/app.axf", cert_path="a//c.crt"),
                          directory=self.cwd)
        run = self.run_tool(["-json", "conf/cfg.json"])
        self.assertEqual(run.log_messages(), [
            "Loaded config from conf/cfg.json", "ERROR: certificate file not found: a//c.crt"])

        self.write(os.path.join(self.cwd, "a/c.crt"), "c")
        self.write(os.path.join(self.cwd, "private.pem.key"), "k")
        run = self.run_tool(["-json", "conf/cfg.json"])
        self.assertEqual(run.log_messages()[1], "ERROR: AXF file not found: ./fw/../fw/app.axf")

    def test_options_override_the_file(self):
        self.write_config(complete_config(cert_path="c.crt", key_path="k.key"))
        self.write(os.path.join(self.proj, "opt.crt"), "c")
        self.write(os.path.join(self.proj, "k.key"), "k")
        absolute = os.path.join(self.tmp, "abs", "..", "opt.axf")
        if WINDOWS:
            absolute = windows_path(absolute)
        cases = [
            (["-cert_path=missing.crt"], "certificate file not found: "
             + self.joined("missing.crt")),
            (["-cert_path=opt.crt", "-file=../proj/./x.axf"],
             "AXF file not found: " + self.joined("x.axf")),
            (["-cert_path=opt.crt", "-file=" + absolute], "AXF file not found: " + absolute),
            # An empty option falls through to the file.
            (["-cert_path=", "-key_path="], "certificate file not found: "
             + self.joined("c.crt")),
        ]
        for extra, error in cases:
            with self.subTest(extra):
                run = self.run_tool(["-json=conf/cfg.json", "-project_dir=" + self.proj_arg,
                                     *extra])
                self.assertEqual(run.log_messages(),
                                 ["Loaded config from conf/cfg.json", "ERROR: " + error])

    def test_environment_when_neither_gives_a_value(self):
        options = ["-version=1.0", "-git_hash=abc", "-branch=main", "-file=app.axf",
                   "-project_dir=" + self.proj_arg]
        past_settings = "ERROR: certificate file not found: " + self.joined("certificate.pem.crt")
        good = dict(VANTORI_CUSTOMER_ID=" 42\t", VANTORI_APPLICATION_ID="+7",
                    VANTORI_DEVICE_TYPE=" dev ")
        cases = [
            ("all from the environment", {}, [], past_settings),
            ("Unicode white space", dict(VANTORI_CUSTOMER_ID="\u00a042\u3000"), [],
             past_settings),
            ("negative", dict(VANTORI_APPLICATION_ID="-7"), [], past_settings),
            ("zero", dict(VANTORI_CUSTOMER_ID="0"), [], required("customer_id")),
            ("not decimal", dict(VANTORI_CUSTOMER_ID="0x2A"), [], required("customer_id")),
            ("out of range", dict(VANTORI_APPLICATION_ID="9223372036854775808"), [],
             required("application_id")),
            ("empty device type", dict(VANTORI_DEVICE_TYPE=""), [], required("device_type")),
            ("options win", dict(VANTORI_CUSTOMER_ID="x", VANTORI_APPLICATION_ID="",
                                 VANTORI_DEVICE_TYPE=""),
             ["-customer_id=5", "-application_id=-6", "-device_type=d"], past_settings),
            ("explicit zero option falls through", {}, ["-customer_id=0"], past_settings),
        ]
        for name, changes, extra, line in cases:
            with self.subTest(name):
                env = clean_env(**{**good, **changes})
                run = self.run_tool(options + extra, env=env)
                self.assertFatal(run, line)

    def test_first_missing_setting_is_reported(self):
        cases = [
            ([], required("device_type")),
            (["-device_type=d"], required("version")),
            (["-device_type=d", "-version=1", "-git_hash=g", "-branch=b", "-file=a",
              "-customer_id=1"], required("application_id")),
        ]
        for args, line in cases:
            with self.subTest(args):
                self.assertFatal(self.run_tool(args + ["-project_dir", self.proj_arg]), line)
