"""End to end: without a companion every command ends with status 3.

The exchange waits out its whole deadline, so the runs go in parallel, each in
its own home."""

import os
import shutil
from concurrent.futures import ThreadPoolExecutor

from commandrun import NO_RESPONSE, CommandTest, main
import sandbox

RUNS = [
    ["capture"],
    ["capture", "--json"],
    ["capture", "--app", "Finder", "--window-id", "7", "--screen", "--out", "shot.png", "--json"],
    ["list"],
    ["list", "--json", "--json"],
]


class NoResponse(CommandTest):
    def test_every_command_reports_no_response(self):
        # A copy outside the build's bundle: from inside it the tool would start
        # the real companion beside it (and the isolated runs have no session bus
        # through which one could be activated).
        self.tool = os.path.join(self.home, "shotlux")
        shutil.copy(CommandTest.tool, self.tool)
        homes = [self.home + "/run%d" % i for i in range(len(RUNS))]
        envs = [sandbox.isolated_env(home) for home in homes]
        with ThreadPoolExecutor(len(RUNS)) as pool:
            results = list(pool.map(lambda run: self.run_tool(*run[0], env=run[1]), zip(RUNS, envs)))
        for args, env, result in zip(RUNS, envs, results):
            with self.subTest(args=args):
                self.assert_result(result, 3, stderr=NO_RESPONSE)
                self.assertEqual(self.exchange_files(env), [])  # both files are gone
                self.assertEqual(os.listdir(env["TMPDIR"]), [])  # no capture file left behind


if __name__ == "__main__":
    main()
