"""Writes nailpipe/_limits.py from the public headers: every object-like
`#define NAIL_<NAME> <integer>` of segrun.h and fitpick.h, under its own
name, so that the package states no limit, count or version of its own.

    header_limits.py OUT HEADER...

A value may be an integer literal (decimal, hex or octal, with u/l
suffixes) or an expression of such literals, earlier NAIL_ names,
parentheses and + - * / % << >> | &; any other object-like NAIL_
definition is an error, so that no constant is left out unseen. Used by the CMake build and by
the package's build backend (standard library only)."""
import ast
import os
import re
import sys

DEFINE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(NAIL_[A-Z0-9_]+)(\(?)(.*)$")
SUFFIX = re.compile(r"\b(0[xX][0-9a-fA-F]+|[0-9]+)[uUlL]+\b")
OPERATORS = {ast.Add: lambda a, b: a + b, ast.Sub: lambda a, b: a - b, ast.Mult: lambda a, b: a * b,
             ast.FloorDiv: lambda a, b: a // b, ast.Mod: lambda a, b: a % b,
             ast.LShift: lambda a, b: a << b, ast.RShift: lambda a, b: a >> b,
             ast.BitOr: lambda a, b: a | b, ast.BitAnd: lambda a, b: a & b}


def _strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def _value(text, known, where):
    """The integer a macro's text stands for; ValueError if it is not one."""
    expression = SUFFIX.sub(r"\1", text.strip())
    # C's octal 017 and its integer division; Python's int() reads neither
    expression = re.sub(r"\b0([0-7]+)\b", r"0o\1", expression).replace("/", "//")

    def evaluate(node):
        if isinstance(node, ast.Constant) and type(node.value) is int:
            return node.value
        if isinstance(node, ast.Name) and node.id in known:
            return known[node.id]
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, (ast.USub, ast.UAdd)):
            value = evaluate(node.operand)
            return -value if isinstance(node.op, ast.USub) else value
        if isinstance(node, ast.BinOp) and type(node.op) in OPERATORS:
            return OPERATORS[type(node.op)](evaluate(node.left), evaluate(node.right))
        raise ValueError(f"{where}: '{text.strip()}' is not an integer the package can take")

    try:
        tree = ast.parse(expression, mode="eval")
    except SyntaxError:
        raise ValueError(f"{where}: '{text.strip()}' is not an integer the package can take") from None
    return evaluate(tree.body)


def header_macros(paths):
    """{NAME: value} of every NAIL_ macro of the headers, in their order."""
    known = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = _strip_comments(f.read()).replace("\\\n", " ")
        for line in text.split("\n"):
            match = DEFINE.match(line)
            if not match:
                continue
            name, function_like, body = match.groups()
            where = f"{os.path.basename(path)}: {name}"
            if function_like:
                continue  # a function-like macro is no constant
            value = _value(body, known, where)
            # Both headers may state one limit; C allows the same value twice.
            if known.get(name, value) != value:
                raise ValueError(f"{where}: defined as {known[name]} and as {value}")
            known[name] = value
    return known


def limits_module(paths):
    """The text of _limits.py for these headers."""
    names = ", ".join(os.path.basename(p) for p in paths)
    lines = [f'"""Written by the build from {names}: their NAIL_ integer macros."""']
    lines += [f"{name} = {value}" for name, value in header_macros(paths).items()]
    return "\n".join(lines) + "\n"


def write_if_changed(path, text):
    """Writes text to path unless it already holds it (keeps the build's timestamps)."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) < 3:
        print("usage: header_limits.py OUT HEADER...", file=sys.stderr)
        return 2
    try:
        text = limits_module(argv[2:])
    except (OSError, ValueError) as error:
        print(f"header_limits.py: {error}", file=sys.stderr)
        return 1
    write_if_changed(argv[1], text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
