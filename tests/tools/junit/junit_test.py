"""`orvik-ras scenario --junit FILE`: the file is valid against the JUnit structure CI servers
read, has one test case per expectation, and a failure carries the expected and actual value.
Usage: junit_test.py TOOL"""
import os
import subprocess
import sys
import tempfile
import unittest

from lxml import etree

TOOL = sys.argv.pop(1) if len(sys.argv) > 1 else "orvik-ras"
SCHEMA = etree.XMLSchema(etree.parse(os.path.join(os.path.dirname(__file__), "junit.xsd")))

FALSE_EXPECTATION = """{"name": "wrong on purpose", "steps": [
  {"inject": {"node": 0, "channel": 0, "rank": 1, "device": 9}},
  {"label": "wrong <on> purpose", "expect": [
    {"pointer": "/after/counter", "op": "==", "value": 0},
    {"pointer": "/threshold", "op": "==", "value": 2}
  ]}]}"""
CANNOT_RUN = """{"steps": [{"inject": {"address": "0x200000000000", "device": 9}}, {"smi": {}}]}"""


class Junit(unittest.TestCase):
    def run_scenario(self, scenario, text=None):
        with tempfile.TemporaryDirectory() as tmp:
            if text is not None:
                scenario = os.path.join(tmp, "s.json")
                with open(scenario, "w") as f:
                    f.write(text)
            out = os.path.join(tmp, "results.xml")
            run = subprocess.run([TOOL, "--linked", "scenario", scenario, "--junit", out], capture_output=True, text=True)
            doc = etree.parse(out)
        SCHEMA.assertValid(doc)
        return run, doc.getroot()

    def test_a_clean_campaign_has_a_passing_case_per_expectation(self):
        run, root = self.run_scenario("overflow-storm")
        self.assertEqual(run.returncode, 0, run.stderr)
        suite = root.find("testsuite")
        cases = suite.findall("testcase")
        self.assertEqual(len(cases), 17)  # the expectations of overflow-storm.json
        self.assertEqual((suite.get("tests"), suite.get("failures"), suite.get("errors")), ("17", "0", "0"))
        self.assertTrue(all(len(c) == 0 for c in cases))
        self.assertEqual(suite.get("name"), "overflow-storm")
        self.assertIn("step 1 [first overflow]: /overflowAtError == 11", [c.get("name") for c in cases])

    def test_a_failure_names_expected_and_actual(self):
        run, root = self.run_scenario(None, FALSE_EXPECTATION)
        self.assertEqual(run.returncode, 1)
        suite = root.find("testsuite")
        self.assertEqual((suite.get("tests"), suite.get("failures")), ("2", "1"))
        failed = [c for c in suite.findall("testcase") if c.find("failure") is not None]
        self.assertEqual(len(failed), 1)
        self.assertEqual(failed[0].get("name"), "step 2 [wrong <on> purpose]: /threshold == 2")
        failure = failed[0].find("failure")
        self.assertEqual(failure.get("message"), "expected == 2, actual 10")
        self.assertIn("/steps/1/expect/1", failure.text)

    def test_a_step_that_cannot_run_is_an_error(self):
        run, root = self.run_scenario(None, CANNOT_RUN)
        self.assertEqual(run.returncode, 1)
        suite = root.find("testsuite")
        self.assertEqual(suite.get("errors"), "1")
        error = suite.find("testcase/error")
        self.assertIn("does not translate", error.get("message"))


if __name__ == "__main__":
    unittest.main()
