"""The bound of the timed cases in the guests (guest_cases.py) on made-up
replies: what the machine added to the plain sleep beside a call covers
that much lateness and no more, so that a busy machine cannot fail a case
and a wrong wait still does."""
import unittest

import guest_cases
from guest_cases import WAIT_SECONDS, Reply, assert_took_at_most, \
    assert_waited_out

TIMED_OUT = guest_cases.TIMED_OUT


def reply(waited, late, box_seconds=0.0):
    made = Reply(0, ["0"], [TIMED_OUT], waited)
    made.waited, made.late, made.box_seconds = waited, late, box_seconds
    return made


class Allowance(unittest.TestCase):
    def test_a_wait_holds_only_within_what_the_machine_added_beside_it(self):
        # (waited, the sleep beside it late by, a box's request, holds)
        cases = [
            (10.000, 0.000, 0.000, True),
            # The machine late at the end of the wait, the sleep as late.
            (10.025, 0.030, 0.000, True),
            (10.025, 0.020, 0.005, True),
            # A stall of seconds, which the sleep beside it shared.
            (12.400, 2.500, 0.000, True),
            # A wrong wait: 11 s where 10 are due, the machine on time.
            (11.000, 0.001, 0.000, False),
            (11.000, 0.001, 0.010, False),
            # Late by more than the sleep beside it was.
            (10.025, 0.020, 0.001, False),
        ]
        for waited, late, box_seconds, holds in cases:
            with self.subTest(waited=waited, late=late, box=box_seconds):
                made = reply(waited, late, box_seconds)
                if holds:
                    assert_waited_out(self, made, TIMED_OUT)
                else:
                    with self.assertRaises(self.failureException):
                        assert_waited_out(self, made, TIMED_OUT)

    def test_a_wait_that_ended_early_fails_whatever_the_machine_did(self):
        for waited in (WAIT_SECONDS - 1, 0.5):
            with self.subTest(waited=waited):
                with self.assertRaises(self.failureException):
                    assert_waited_out(self, reply(waited, 5.0), TIMED_OUT)

    def test_the_failure_says_what_took_how_long(self):
        with self.assertRaises(self.failureException) as caught:
            assert_took_at_most(self, 1.5, 1, reply(1.5, 0.002), "SerGetNum")
        self.assertIn("SerGetNum took 1.500 s, 1 s due + 0.002 s",
                      str(caught.exception))


if __name__ == "__main__":
    unittest.main()
