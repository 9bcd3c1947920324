"""The command line, the log format and the exit statuses of the real binary."""

import os
import unittest

from harness import (API_BASE_URL, PLATFORM, SOURCE_DIR, WINDOWS, TempDirTestCase, clean_env,
                     run_tool)

ARGV0 = "vantori-upload-under-test"

EXPECTED_USAGE = (
    f"Usage of {ARGV0}:\n"
    "  -application_id int\n"
    "    \tApplication identifier (or VANTORI_APPLICATION_ID)\n"
    "  -branch string\n"
    "    \tBranch name\n"
    "  -cert_path string\n"
    "    \tPath to certificate file (default: certificate.pem.crt)\n"
    "  -customer_id int\n"
    "    \tCustomer identifier (or VANTORI_CUSTOMER_ID)\n"
    "  -device_type string\n"
    "    \tDevice type (or VANTORI_DEVICE_TYPE)\n"
    "  -file string\n"
    "    \tAXF file to upload\n"
    "  -git_hash string\n"
    "    \tGit hash for the firmware\n"
    "  -json string\n"
    "    \tPath to a JSON config file containing upload parameters\n"
    "  -key_path string\n"
    "    \tPath to private key file (default: private.pem.key)\n"
    "  -project_dir string\n"
    "    \tProject directory; relative file paths are resolved against this directory\n"
    "  -timeout int\n"
    "    \tRequest timeout in seconds (default: 60) (default 60)\n"
    "  -version string\n"
    "    \tSoftware version number\n"
).encode()

REQUIRED = ["-customer_id=1", "-application_id=2", "-device_type=dev", "-version=1.0",
            "-git_hash=abc", "-branch=main"]


class CommandLineTest(TempDirTestCase):
    def test_help_prints_usage_and_exits_zero(self):
        for flag in ["-h", "-help", "--h", "--help", "-help=yes"]:
            with self.subTest(flag=flag):
                run = run_tool([flag, "-file"], argv0=ARGV0)
                self.assertEqual(run.status, 0)
                self.assertEqual(run.stderr, EXPECTED_USAGE)
                self.assertEqual(run.stdout, b"")

    def test_malformed_command_lines_exit_two_without_log_lines(self):
        cases = [
            (["---file=a"], b"bad flag syntax: ---file=a"),
            (["-File=a.axf"], b"flag provided but not defined: -File"),
            (["-file"], b"flag needs an argument: -file"),
            (["-customer_id="], b'invalid value "" for flag -customer_id: parse error'),
            (["-timeout=9223372036854775808"],
             b'invalid value "9223372036854775808" for flag -timeout: value out of range'),
        ]
        if WINDOWS:
            # Windows passes arguments as UTF-16: a byte that is not UTF-8
            # arrives as U+FFFD, which is printable.
            cases.append((["-timeout", b"\xff1"],
                          b'invalid value "\xef\xbf\xbd1" for flag -timeout: parse error'))
        else:
            cases.append((["-timeout", b"\xff1"],
                          b'invalid value "\\xff1" for flag -timeout: parse error'))
        for args, message in cases:
            with self.subTest(args=args):
                run = run_tool(args, argv0=ARGV0)
                self.assertEqual(run.status, 2)
                self.assertEqual(run.stderr, message + b"\n" + EXPECTED_USAGE)
                self.assertEqual(run.stdout, b"")

    def test_thousands_of_arguments_and_a_long_one(self):
        if WINDOWS:
            # A Windows command line holds at most 32767 characters.
            args = ["-branch=x"] * 2000 + ["-nope=" + "y" * 10000]
        else:
            args = ["-branch=x"] * 5000 + ["-nope=" + "y" * 100000]
        run = run_tool(args, argv0=ARGV0)
        self.assertEqual(run.status, 2)
        self.assertTrue(run.stderr.startswith(b"flag provided but not defined: -nope\nUsage of "))

    def test_missing_required_setting_is_one_error_line(self):
        run = run_tool(REQUIRED[1:] + ["-file=a.axf"], cwd=self.tmp)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log_messages(), [
            "ERROR: customer_id is required but not provided (flag, --json config, or env var)"])

    def test_first_missing_setting_in_order_is_reported(self):
        run = run_tool(["-customer_id=1"], cwd=self.tmp, env=clean_env())
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log_messages(), [
            "ERROR: device_type is required but not provided (flag, --json config, or env var)"])

    def test_positional_arguments_are_ignored_with_a_warning(self):
        with_extra = run_tool(["-customer_id=1", "extra", "-device_type=dev"], cwd=self.tmp)
        without = run_tool(["-customer_id=1"], cwd=self.tmp)
        self.assertEqual(with_extra.status, without.status)
        self.assertEqual(with_extra.log_messages(), [
            'WARNING: ignoring arguments after "extra": 2 argument(s) not read as options',
            *without.log_messages()])

    def test_warnings_for_dropped_options_come_first(self):
        cases = [
            # An empty variable in a script: "-version $TAG -git_hash $SHA".
            (["-version", "-git_hash", "3f9c2e1", "-branch", "main"],
             ['WARNING: ignoring arguments after "3f9c2e1": 3 argument(s) not read as options',
              'WARNING: -version takes "-git_hash" as its value; was its value empty?']),
            (["--branch", "--file=b.axf", "-version=1"],
             ['WARNING: -branch takes "--file=b.axf" as its value; was its value empty?']),
            (["-file=a.axf", "--", "-branch=x"],
             ['WARNING: ignoring arguments after "-branch=x": 1 argument(s) not read as options']),
            (["-device_type=dev", "build\n\"1\""],
             ['WARNING: ignoring arguments after "build\\n\\\"1\\\"": 1 argument(s) not read '
              'as options']),
            (["-device_type=dev", "-file=a.axf"], []),
        ]
        for args, warnings in cases:
            with self.subTest(args=args):
                run = run_tool(args, cwd=self.tmp)
                self.assertEqual(run.status, 1)
                messages = run.log_messages()
                self.assertEqual(messages[:-1], warnings)
                self.assertTrue(messages[-1].startswith("ERROR: "), messages)

    def test_tool_version(self):
        run = run_tool(["--version"], argv0=ARGV0)
        self.assertEqual((run.status, run.stderr), (0, b""))
        lines = run.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4, lines)
        self.assertRegex(lines[0],
                         r"^vantori-upload \d+\.\d+\.\d+( \(commit [0-9a-f]{12}(-dirty)?\))?$")
        if SOURCE_DIR and os.path.exists(os.path.join(SOURCE_DIR, ".git")):
            self.assertIn("(commit ", lines[0])
        self.assertEqual(lines[1], "upload API: " + API_BASE_URL)
        self.assertRegex(lines[2], r"^libcurl \d+\.\d+\.\d+, OpenSSL/\d+\.\d+\.\d+\S*, "
                                   r"nghttp2 \d+\.\d+\.\d+$")
        self.assertEqual(lines[3], "platform: " + PLATFORM)

    def test_version_option_elsewhere_is_the_firmware_version(self):
        cases = [
            (["-version"], 2, b"flag needs an argument: -version\n" + EXPECTED_USAGE),
            (["-branch=x", "--version"], 2,
             b"flag needs an argument: -version\n" + EXPECTED_USAGE),
        ]
        for args, status, stderr in cases:
            with self.subTest(args=args):
                run = run_tool(args, argv0=ARGV0)
                self.assertEqual((run.status, run.stdout, run.stderr), (status, b"", stderr))
        # With a value, it sets the version like any option.
        run = run_tool(["--version", "1.0"], cwd=self.tmp)
        self.assertEqual(run.status, 1)
        self.assertEqual(run.log_messages(), [
            "ERROR: device_type is required but not provided (flag, --json config, or env var)"])


if __name__ == "__main__":
    unittest.main()
