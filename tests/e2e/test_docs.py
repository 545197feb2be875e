"""The documents stay true to the program: every message the sources log is in the log-message reference,
every key of the man page's CONFIGURATION section is in the configuration reference, and the README reaches
every page under docs/ through links that resolve."""

import glob
import os
import re
import subprocess
import unittest

import tarnwick_e2e as e2e

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SOURCES = sorted(glob.glob(os.path.join(ROOT, "src", "**", "*.[ch]pp"), recursive=True))
LOG_REFERENCE = os.path.join(ROOT, "docs", "log-messages.md")

LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
LOG_CALL = re.compile(r"\blogger::(?:Errorf|Warnf|Infof|Debugf)\(")
# Lines the HTTP server writes itself (to the log, or to standard error without one).
SERVER_LINE = re.compile(r"\b(?:Report\(|std::fprintf\(stderr,|const std::string line = )")


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), text)


def call_arguments(text, start):
    """The text from start (just after an opening parenthesis) to its matching closing one."""
    depth, i, in_string = 1, start, False
    while i < len(text):
        c = text[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[start:i]
        i += 1
    raise AssertionError("unbalanced call")


def leading_literal(arguments):
    """The format argument: the adjacent string literals at the start of a call's arguments, joined."""
    pieces, rest = [], arguments.lstrip()
    while True:
        m = LITERAL.match(rest)
        if not m:
            break
        pieces.append(unescape(m.group(1)))
        rest = rest[m.end():].lstrip()
    return "".join(pieces) if pieces else None


def fragments(text):
    """The fixed parts of a message around its placeholders ({} or printf conversions), without blanks at the ends."""
    parts = re.split(r"\{\}|%[sd]", text)
    return [p.strip() for p in parts if len(p.strip()) >= 2]


def string_functions():
    """The bodies of functions that return a std::string, by name: a log call may log what one of them builds."""
    bodies = {}
    for path in SOURCES:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r"^std::string (\w+)\([^)]*\)[^{;]*\{", text, re.M):
            end = text.find("\n}\n", m.end())
            bodies[m.group(1)] = text[m.end():end]
    return bodies


def logged_messages():
    """(where, format or None, fragments that must be in the reference) for every logging call in src/."""
    functions = string_functions()
    found = []
    for path in SOURCES:
        if os.sep + "logger" + os.sep in path:
            continue
        with open(path, encoding="utf-8") as f:
            text = f.read()
        rel = os.path.relpath(path, ROOT)
        for m in LOG_CALL.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            args = call_arguments(text, m.end())
            form = leading_literal(args)
            if form is None:
                raise AssertionError(f"{rel}:{line}: a log call without a literal format")
            if form != "{}":
                found.append((f"{rel}:{line}", form, []))
                continue
            # "{}": the line is built elsewhere; when a function builds it, its literals are the message.
            value = args.split(",", 1)[1].strip()
            called = re.match(r"(\w+)\(", value)
            if called and called.group(1) in functions:
                pieces = [unescape(s) for s in LITERAL.findall(functions[called.group(1)])]
                found.append((f"{rel}:{line}", None, [f for p in pieces for f in fragments(p)]))
        for m in SERVER_LINE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            statement = text[m.end():text.find(";", m.end())]
            pieces = [unescape(s) for s in LITERAL.findall(statement)]
            if pieces and pieces[0].startswith("http: "):
                found.append((f"{rel}:{line}", None, [f for p in pieces for f in fragments(p)]))
    return found


class LogMessageReference(unittest.TestCase):
    def test_every_logged_message_is_in_the_reference(self):
        with open(LOG_REFERENCE, encoding="utf-8") as f:
            reference = f.read()
        messages = logged_messages()
        # The scan must see the calls there are: a broken pattern would pass everything.
        self.assertGreater(len([m for m in messages if m[1]]), 20)
        self.assertTrue(any(m[2] for m in messages if "secure_serving" in m[0] or "server.cpp" in m[0]))
        for where, form, pieces in messages:
            with self.subTest(where=where):
                # assertTrue, not assertIn: a failure names the message, not the whole page.
                if form is not None:
                    written = "`" + form.replace("{}", "…") + "`"
                    self.assertTrue(written in reference, f"{where}: {written} is not in docs/log-messages.md")
                for piece in pieces:
                    self.assertTrue(piece in reference, f"{where}: {piece!r} is not in docs/log-messages.md")

    def test_fragments_and_formats_are_read_as_written(self):
        cases = [
            ('"a {} b", x)', "a {} b"),
            ('\n    "first "\n    "second {}", y)', "first second {}"),
            (r'"quote \" inside")', 'quote " inside'),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                self.assertEqual(leading_literal(args), want)
        self.assertEqual(fragments("http: panic serving %s %s: %s\n"), ["http: panic serving"])
        self.assertEqual(fragments("Web 配置 {}：TLS {}，基本认证{}"), ["Web 配置", "：TLS", "，基本认证"])


class ConfigurationReference(unittest.TestCase):
    def test_every_configuration_key_is_in_the_reference(self):
        page = subprocess.run([e2e.BIN, "--help-man"], capture_output=True, text=True, timeout=60, check=True).stdout
        section = page[page.index('.SH "CONFIGURATION"'):]
        section = section[:section.index("\n.SH ", 1)]
        keys = [k.replace("\\-", "-") for k in re.findall(r"^\.TP\n\\fB(.+?)\\fR$", section, re.M)]
        self.assertIn("web.readHeaderTimeout", keys)
        with open(os.path.join(ROOT, "docs", "configuration.md"), encoding="utf-8") as f:
            rows = {m.group(1) for m in re.finditer(r"^\| `([^`]+)` \|", f.read(), re.M)}
        self.assertEqual(sorted(set(keys) - rows), [])
        self.assertEqual(len(keys), len(set(keys)))


class Links(unittest.TestCase):
    def test_readme_reaches_every_page_and_links_resolve(self):
        pages = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
        linked = set()
        for page in pages:
            with open(page, encoding="utf-8") as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", text):
                if re.match(r"\w+://", target):
                    continue
                path = os.path.normpath(os.path.join(os.path.dirname(page), target))
                with self.subTest(page=os.path.relpath(page, ROOT), target=target):
                    self.assertTrue(os.path.exists(path))
                if page.endswith("README.md"):
                    linked.add(path)
        self.assertEqual([os.path.relpath(p, ROOT) for p in pages[1:] if p not in linked], [])


if __name__ == "__main__":
    e2e.main()
