"""VOVIDI01.bas against VOVIDI01.h and VOVIDI01_instruments.h: both
branches of the module declare the nine functions and the handle functions
with the headers' parameters in types VBA passes the same way (and each
alias the function it names), PtrSafe appears only where VBA7 knows it, the trace and the box policy are set through the variables the
header names, the reading function gives SerGet no size larger than the array
it made and looks for the bound where SerGet leaves its last NUL, the
helpers that name a port talk to no other port than the one VovidiOpen
opened last (no VBA runs here: read from their code), VovidiMode builds the
mode strings the reference manual gives (its body read as the few
statements it is made of, and run), the handle helpers give the library
no buffer smaller than the size they pass, every library function and
helper the module calls is one it declares or defines, the VBA page's
two-instrument example is the module's, and the file has the CR LF line
ends the VBA editor imports.

    vba_module_test.py VOVIDI01.bas VOVIDI01.h VOVIDI01_instruments.h vba.md"""
import re
import sys
import unittest
from pathlib import Path

BAS, HEADER, INSTRUMENTS_HEADER, PAGE = sys.argv[1:5]
sys.argv[1:] = []

# How each C parameter type reaches a VBA Declare.
VBA_FOR_C = {
    "const char *": "ByVal String",
    # A text the library writes is a String; bytes it writes, a Byte array's
    # first element.
    "char *": {"SerGet": "ByVal String", "SerGetChar": "ByRef Byte",
               "VdiGetChar": "ByRef Byte", "VdiGetLine": "ByVal String",
               "VdiRead": "ByRef Byte", "VdiReadBlock": "ByRef Byte",
               "VdiReadSome": "ByRef Byte",
               "VdiReason": "ByVal String", "VdiVersion": "ByVal String"},
    "int32_t": "ByVal Long",
    "int32_t *": "ByRef Long",
    "double *": "ByRef Double",
}
# A Declare under another name may pass a byte buffer as the first element
# of a Byte array instead of a String.
VBA_FOR_C_ALIAS = dict(VBA_FOR_C, **{"char *": "ByRef Byte"})


def header_functions(vba_for_c=VBA_FOR_C, headers=(HEADER, INSTRUMENTS_HEADER)):
    text = "\n".join(Path(header).read_text() for header in headers)
    functions = {}
    for result, name, parameters in re.findall(
        r"^(void|int32_t) VOVIDI_CALL (\w+)\(([^)]*)\);", text, re.M
    ):
        kinds = []
        for parameter in parameters.split(","):
            parameter = parameter.strip()
            if parameter in ("", "void"):
                continue
            kind = re.match(r"(.*?)\s*\w+$", parameter).group(1)
            kind = kind.replace(" *", " *").replace("*", " *").replace("  ", " ")
            vba = vba_for_c[kind.strip()]
            kinds.append(vba[name] if isinstance(vba, dict) else vba)
        functions[name] = (result, kinds)
    return functions


def vba_str(number):
    """VBA's Str$ of a Double: a space for the sign of a positive number,
    "." whatever the locale, and no 0 before it."""
    text = repr(float(number))
    text = text[:-2] if text.endswith(".0") else text
    sign = "-" if text.startswith("-") else " "
    text = text.lstrip("-")
    return sign + (text[1:] if text.startswith("0.") else text)


# The expressions of VBA a short helper is made of, as Python.
VBA_EXPRESSION = [
    (r"\bTrim\$\(", "str.strip("), (r"\bStr\$\(", "vba_str("),
    (r"\bRound\(", "round("), (r"\bCStr\(", "str("),
    (r"\bLeft\$\((\w+), (\d+)\)", r"\1[:\2]"), (r" & ", " + "),
    (r" <> ", " != "), (r" = ", " == "), (r"\bAnd\b", "and"),
    (r"\bNot\b", "not"),
]


def python_expression(vba):
    for pattern, replacement in VBA_EXPRESSION:
        vba = re.sub(pattern, replacement, vba)
    return vba


def run_vba_function(text, name, **arguments):
    """Runs the function name of the module, which may hold only Dim,
    assignments and If statements; any other statement fails the test."""
    header, body = re.search(
        r"^Public Function " + name + r"\((.*?)\) As String\r\n(.*?)^End Function",
        text, re.S | re.M).groups()
    variables = {"vba_str": vba_str}
    for parameter, default in re.findall(
            r"Optional ByVal (\w+) As \w+ = ([^,)\r]*)", header):
        # False, True, 0 and "" read the same in both languages.
        variables[parameter] = eval(python_expression(default))
    variables.update(arguments)
    python = []
    depth = 0
    for line in body.split("\r\n"):
        statement = line.strip()
        if not statement or statement.startswith("'") or statement.startswith("Dim "):
            continue
        pad = "    " * (depth + 1)
        single = re.fullmatch(r"If (.+?) Then (.+?)(?: Else (.+))?", statement)
        if statement == "End If":
            depth -= 1
        elif statement.startswith("If ") and statement.endswith(" Then"):
            python.append(pad + "if " + python_expression(statement[3:-5]) + ":")
            depth += 1
        elif single:
            condition, then, otherwise = single.groups()
            python.append(pad + "if " + python_expression(condition) + ": "
                          + assignment(then, name))
            if otherwise:
                python.append(pad + "else: " + assignment(otherwise, name))
        else:
            python.append(pad + assignment(statement, name))
    source = "def run():\n" + "\n".join(python) + "\n    return " + name
    exec(source, variables)
    return variables["run"]()


def assignment(statement, result):
    target, value = re.fullmatch(r"(\w+) = (.+)", statement).groups()
    return target + " = " + python_expression(value)


def module_branches():
    text = Path(BAS).read_bytes().decode("ascii")
    branches = re.search(
        r"#If VBA7 Then\r\n(.*?)#Else\r\n(.*?)#End If", text, re.S
    ).groups()
    return text, branches


def declares(branch, aliased=False):
    """{name: (PtrSafe, C result, parameter kinds)}; with aliased, the
    Declares that name a function of the DLL by Alias, keyed by that name."""
    found = {}
    pattern = (
        r'Declare (PtrSafe )?(Sub|Function) \w+ Lib "VOVIDI01\.dll" '
        r'Alias "((?:Ser|Vdi)\w+)" '
        if aliased
        else r'Declare (PtrSafe )?(Sub|Function) ((?:Ser|Vdi)\w+) Lib "VOVIDI01\.dll" '
    )
    for ptr_safe, kind, name, parameters, result in re.findall(
        pattern + r"\(([^)]*)\)(?: As (\w+))?", branch
    ):
        kinds = [
            " ".join(p.split()[0:1] + p.split()[-1:])
            for p in (x.strip() for x in parameters.split(","))
            if p
        ]
        c_result = "int32_t" if kind == "Function" and result == "Long" else (
            "void" if kind == "Sub" else "?")
        found[name] = (bool(ptr_safe), c_result, kinds)
    return found


class VbaModule(unittest.TestCase):
    def test_both_branches_declare_the_header_functions(self):
        functions = header_functions()
        self.assertEqual(len(header_functions(headers=[HEADER])), 9)
        self.assertEqual(len(header_functions(headers=[INSTRUMENTS_HEADER])), 18)
        _, branches = module_branches()
        for branch, ptr_safe in zip(branches, (True, False)):
            with self.subTest("VBA7" if ptr_safe else "VB6 and Office 2007"):
                found = declares(branch)
                self.assertEqual(sorted(found), sorted(functions))
                for name, (result, kinds) in functions.items():
                    self.assertEqual(found[name], (ptr_safe, result, kinds), name)
                self.assertEqual("PtrSafe" in branch, ptr_safe)

    def test_aliases_declare_the_function_they_name(self):
        functions = header_functions(VBA_FOR_C_ALIAS)
        _, branches = module_branches()
        found = [declares(branch, aliased=True) for branch in branches]
        self.assertEqual(sorted(found[0]), sorted(found[1]), "the same in both")
        self.assertIn("SerGet", found[0], "VovidiReadLine's Byte-array SerGet")
        self.assertIn("VdiGetLine", found[0], "VovidiGetLine's Byte-array VdiGetLine")
        for branch, ptr_safe in zip(found, (True, False)):
            for name, declared in branch.items():
                result, kinds = functions[name]
                self.assertEqual(declared, (ptr_safe, result, kinds), name)

    def test_the_reading_function_fits_the_buffer_it_makes(self):
        text, _ = module_branches()
        bound = re.search(r"Const VOVIDI_MAX_LINE As Long = (\d+)", text)[1]

        def value(expression):
            expression = expression.replace("VOVIDI_MAX_LINE", bound)
            self.assertRegex(expression, r"^[\d +-]+$")
            return eval(expression)

        body = re.search(
            r"Function VovidiReadLine\(\) As String\r\n(.*?)End Function", text, re.S
        )[1]
        last = value(re.search(r"ReDim buffer\(0 To ([^)]+)\)", body)[1])
        size = value(re.search(r"SerGetBytes buffer\(0\), (.+)\r\n", body)[1])
        self.assertEqual(size, last + 1, "SerGet's size is the array's length")
        # SerGet stores at most size - 1 bytes and a NUL after them: the
        # NUL reaches the last byte only for a line over the bound.
        for marked in re.findall(r"buffer\(([^)]+)\) = [01]\b", body):
            self.assertEqual(value(marked), size - 1)
        self.assertEqual(size - 2, int(bound))

    def test_the_handle_helpers_give_the_library_the_room_they_say(self):
        text, _ = module_branches()
        bound = int(re.search(r"Const VOVIDI_MAX_LINE As Long = (\d+)", text)[1])

        def body(name):
            return re.search(r"^Public Function %s\(ByVal instrument As Long\) "
                             r"As String\r\n(.*?)^End Function" % name,
                             text, re.S | re.M)[1]

        line = body("VovidiGetLine")
        last = eval(re.search(r"ReDim buffer\(0 To ([^)]+)\)", line)[1]
                    .replace("VOVIDI_MAX_LINE", str(bound)))
        size = re.search(r"VdiGetLineBytes instrument, buffer\(0\), ([^,]+), length\r\n",
                         line)[1]
        self.assertEqual(eval(size.replace("VOVIDI_MAX_LINE", str(bound))), last + 1,
                         "VdiGetLine's size is the array's length")
        self.assertEqual(last, bound, "a line of VOVIDI_MAX_LINE bytes and its NUL fit")
        # Only the bytes stored are converted, never the NUL or the rest.
        self.assertIn("ReDim Preserve buffer(0 To length - 1)", line)

        # The size is asked first (no buffer), then a String of that many
        # characters is given with that size, and cut at the NUL.
        reason = body("VovidiReason")
        steps = [re.escape(step) for step in (
            "size = VdiReason(instrument, vbNullString, 0)",
            "buffer = String$(size, vbNullChar)",
            "VdiReason instrument, buffer, size",
            "VovidiReason = Left$(buffer, InStr(buffer, vbNullChar) - 1)")]
        self.assertRegex(reason, r"\r\n\s+".join(steps))

    def test_every_library_function_and_helper_called_is_declared(self):
        text, branches = module_branches()
        code = "\r\n".join(line for line in text.split("\r\n")
                           if not line.lstrip().startswith("'"))
        for branch in branches:
            declared = set(re.findall(r"Declare (?:PtrSafe )?(?:Sub|Function) (\w+) ",
                                      branch))
            defined = set(re.findall(r"^(?:Public |Private )?(?:Function|Sub) (\w+)\(",
                                     text, re.M))
            called = set(re.findall(r"\b((?:Ser|Vdi|Vovidi)[A-Z]\w*)\b", code))
            self.assertEqual(called - declared - defined - {"VOVIDI_MAX_LINE"}, set())

    def test_the_pages_two_instrument_example_is_the_modules(self):
        text, _ = module_branches()
        found = re.search(r"^Public Function SetAndMeasure\(.*?^End Function\r\n",
                          text, re.S | re.M)
        self.assertIsNotNone(found)
        self.assertIn("VdiOpen(supplyPort", found[0])
        self.assertIn("VdiOpen(meterPort", found[0])
        blocks = re.findall(r"^```vba\n(.*?)^```$", Path(PAGE).read_text(),
                            re.S | re.M)
        shown = [block for block in blocks if "Function SetAndMeasure(" in block]
        self.assertEqual(len(shown), 1, "the page shows it once")
        self.assertIn(found[0].replace("\r\n", "\n"), shown[0])

    def test_trace_and_boxes_are_set_by_the_variables_the_header_names(self):
        text, branches = module_branches()
        for branch in branches:
            self.assertRegex(
                branch,
                r'Declare (PtrSafe )?Function SetEnvironmentVariableA Lib '
                r'"kernel32" \(ByVal \w+ As String, ByVal \w+ As String\) As Long')
        for helper, named in (("VovidiTrace", "VOVIDI01_TRACE"),
                              ("VovidiBoxes", "VOVIDI01_BOXES")):
            body = re.search(
                r"Function %s\(ByVal (\w+) As String\) As Boolean\r\n"
                r"(.*?)End Function" % helper, text, re.S)
            self.assertIsNotNone(body, helper)
            variable = re.search(
                r'SetEnvironmentVariableA\("(\w+)", %s\)' % body[1], body[2])
            self.assertIsNotNone(variable, body[2])
            self.assertEqual(variable[1], named)
            self.assertIn("environment variable " + named,
                          " ".join(Path(HEADER).read_text().split()))

    def test_helpers_that_name_a_port_talk_to_the_one_open_alone(self):
        text, _ = module_branches()
        procedures = dict(re.findall(
            r"^Public (?:Function|Sub) (\w+)\(ByVal port As String[^\r]*\r\n"
            r"(.*?)^End (?:Function|Sub)", text, re.S | re.M))
        self.assertEqual(sorted(procedures), sorted([
            "VovidiClose", "VovidiOpen", "VovidiQuery", "VovidiQueryNumber",
            "VovidiSend"]))
        # A call that reaches the instrument, and what must come before it.
        reaches = re.compile(r"\b(SerPut|SerGet\w*|VovidiReadLine)\b")
        for name in ("VovidiSend", "VovidiQuery", "VovidiQueryNumber"):
            with self.subTest(name):
                body = procedures[name]
                first = reaches.search(body)
                self.assertIsNotNone(first, body)
                guard = re.search(
                    r"If Not HoldsPort\(port, [^)]*\) Then Exit Function\r\n"
                    r"|If VovidiSend\(port, \w+\) Then ", body)
                self.assertIsNotNone(guard, body)
                self.assertLess(guard.start(), first.start(), body)
        # HoldsPort passes only for the port held, and reports otherwise.
        holds = re.search(r"Private Function HoldsPort\(ByVal port As String, "
                          r"ByVal what As String\) As Boolean\r\n(.*?)End Function",
                          text, re.S)[1]
        self.assertRegex(holds, r'^    HoldsPort = heldPort <> "" And port = heldPort\r\n'
                         r"    If HoldsPort Then Exit Function\r\n")
        self.assertEqual(holds.count("SerCrash "), 2)
        # Opening forgets and closes the port held before it opens another,
        # and holds the new one only once it opened; closing another port
        # than the one held leaves it alone.
        opening = procedures["VovidiOpen"]
        forget, close, open_ = (opening.index('heldPort = ""'),
                                opening.index("SerClose"), opening.index("SerOpen"))
        self.assertLess(forget, close)
        self.assertLess(close, open_)
        self.assertIn("If SerOK() = 1 Then heldPort = port", opening[open_:])
        closing = procedures["VovidiClose"]
        self.assertLess(closing.index('If heldPort = "" Or port <> heldPort Then Exit Sub'),
                        closing.index("SerClose"))

    def test_vovidi_mode_builds_the_mode_strings_of_the_manual(self):
        text, _ = module_branches()
        cases = [
            ({}, "x"),
            ({"baud": 115200}, "x baud=115200"),
            ({"baud": 115200, "frame": "7E1", "handshake": "none", "wait": 2.5,
              "eol": "lf"}, "x baud=115200 frame=7E1 handshake=none wait=2.5 eol=lf"),
            ({"rtsCts": True, "baud": 19200, "wait": 0.125}, "R baud=19200 wait=0.125"),
            ({"wait": 3600}, "x wait=3600"),
            ({"eol": "cr", "frame": "8N2"}, "x frame=8N2 eol=cr"),
        ]
        for arguments, mode in cases:
            with self.subTest(mode):
                self.assertEqual(run_vba_function(text, "VovidiMode", **arguments), mode)
        # VovidiOpen hands SerOpen the mode when one is given.
        opening = re.search(r"^Public Function VovidiOpen\((.*?)^End Function",
                            text, re.S | re.M)[1]
        self.assertIn("Optional ByVal mode As String = \"\"", opening)
        self.assertRegex(opening, r'If mode <> "" Then\r\n\s+SerOpen port, mode\r\n')

    def test_lines_end_in_cr_lf(self):
        text, _ = module_branches()
        self.assertEqual(text.count("\n"), text.count("\r\n"), "bare LF line ends")

    def test_ptrsafe_only_under_vba7(self):
        text, branches = module_branches()
        code = [line for line in text.split("\r\n") if not line.startswith("'")]
        under_vba7 = branches[0].count("PtrSafe")
        self.assertEqual(sum(line.count("PtrSafe") for line in code), under_vba7)


if __name__ == "__main__":
    unittest.main()
