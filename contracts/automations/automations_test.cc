/*
 * Runs the automation readers on short YAML texts and compares the parsed values and the exact
 * error messages, which are part of what users see. Most tables go through ParseOne, which wraps a
 * body into a complete file and hands it to ParsePartial; the rest call the readers for templates,
 * references, durations and hosts directly. Later tests turn a bash action into a check spec by
 * hand and resolve a changeset against a temporary directory tree served by a small TreeReader. In
 * the tables an empty expected message usually stands for success.
 */
#include "contracts/automations/automations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace vn::automations {
namespace {

using V = std::vector<std::string>;
using namespace std::chrono_literals;

// Parses one automation named "a" with the given body lines (indented by the
// helper) under optional file-level text; returns the automation or its
// problem.
struct One {
  // Holds a value only when the body parsed, and problem is then empty; after a failure it is the
  // other way round.
  std::optional<Automation> automation;
  std::string problem;
};
One ParseOne(const std::string& body, const std::string& head = "") {
  std::string text = "version: 1\n" + head + "automations:\n  a:\n";
  size_t i = 0;
  // Indents line by line so that the body nests under the key a. A last line without a newline
  // ends at the end of the string, and i then steps past the size and stops the loop; a trailing
  // newline adds no empty line.
  while (i < body.size()) {
    size_t j = body.find('\n', i);
    if (j == std::string::npos) j = body.size();
    text += "    " + body.substr(i, j - i) + "\n";
    i = j + 1;
  }
  auto f = ParsePartial(text);
  // The prefix keeps a failure of the whole file from passing for a problem of the automation,
  // whose message starts with "automation a: ".
  if (!f) return {std::nullopt, "FILE: " + f.error().Text()};
  if (!f->problems.empty()) return {std::nullopt, f->problems[0].message};
  // An automation that raised no problem must be in the map; at() throws if it is in neither
  // place.
  return {f->file.automations.at("a"), ""};
}

TEST(FileTest, WholeFileFailures) {
  // Each text fails as a whole, so no automation is returned, even where only the defaults or a
  // service is wrong. A missing automations key and a null one give the same message, while an
  // empty mapping is accepted further down.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", "parse automations yaml: EOF"},
      {"automations: {}\n", "version is required"},
      {"version: 2\nautomations: {}\n", "unsupported version 2"},
      {"version: 1\n", "automations is required"},
      {"version: 1\nautomations:\n", "automations is required"},
      {"version: 1\nautomations: {}\nextra: 1\n",
       "parse automations yaml: yaml: unmarshal errors:\n  line 3: field extra "
       "not found in type automationspec.rawFile"},
      {"version: 1\nautomations: {}\nservices: {DB: {image: x}}\n",
       "service \"DB\": name must be a host name (lowercase letters, digits "
       "and -)"},
      {"version: 1\nautomations: {}\ndefaults: {image: x, build: {dockerfile: "
       "D}}\n",
       "defaults: image and build are mutually exclusive"},
      {"version: 1\nautomations: {}\ndefaults: {cache: [/a, /b, /c, /d, /e]}\n",
       "defaults.action.bash.cache has 5 entries (at most 4)"},
      {"version: 1\nautomations: {}\ndefaults: {timeout: 8d}\n",
       "defaults.timeout must be between 1s and 7d"},
      {"version: 1\nautomations: {}\ndefaults: {timeout: 500ms}\n",
       "defaults.timeout must be between 1s and 7d"},
      {"version: 1\nautomations: {}\ndefaults: {checkout: all}\n",
       "defaults.checkout \"all\" (use none, folder or account)"},
      {"version: 1\nautomations: {}\ndefaults: {local_ci: maybe}\n",
       "defaults.local_ci \"maybe\" (use review, trusted or off)"},
  };
  for (const Case& c : cases) {
    auto f = ParsePartial(c.text);
    ASSERT_FALSE(f) << c.text;
    EXPECT_EQ(f.error().Text(), c.want);
    // An assertion and not an expectation, because the next line dereferences the pointer. The
    // typed error must carry the same message as Text().
    ASSERT_NE(f.error().As<ParseError>(), nullptr);
    EXPECT_EQ(f.error().As<ParseError>()->message, c.want);
  }
  auto empty = ParsePartial(
      "version: 1\nautomations: {}\ndefaults: {timeout: 90m, runs_on: ' ', "
      "checkout: Folder}\n");
  // An empty automations mapping is a valid file. The blank runs_on counts as not set instead of
  // as a target with an empty name, and Folder is lowercased.
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->file.automations.empty());
  EXPECT_EQ(empty->file.defaults->timeout, 90min);
  EXPECT_TRUE(empty->file.defaults->runs_on.empty());
  EXPECT_EQ(empty->file.defaults->checkout, "folder");
}

// One file mixes a sound automation with three faulty ones, to show that a fault in one body, or
// even in a name, does not take the others down.
TEST(FileTest, PartialProblems) {
  auto f = ParsePartial(R"(version: 1
automations:
  good:
    on: [push, push, manual]
    action: {worker: ./bin/job.mjs}
  bad:
    on: [schedule]
    action: {worker: x.js}
  typo:
    on: [push]
    actoin: {worker: x.js}
  "bad name":
    on: [push]
)");
  ASSERT_TRUE(f) << f.error().Text();
  ASSERT_EQ(f->file.automations.size(), 1u);
  const Automation& good = f->file.automations.at("good");
  // The repeated push is dropped and the order of first appearance is kept.
  EXPECT_EQ(good.on, (V{"push", "manual"}));
  EXPECT_EQ(good.action.worker, "bin/job.mjs");
  // With no concurrency key, push and manual give parallel; an automation that fires on
  // changeset.updated alone gets cancel-superseded instead, as the defaults table shows.
  EXPECT_EQ(good.concurrency, "parallel");
  EXPECT_EQ(good.timeout, 1h);
  ASSERT_EQ(f->problems.size(), 3u);
  // Problems come in name order, not in file order: "bad" sorts before "bad name", and both before
  // "typo", although typo stands above "bad name" in the text.
  EXPECT_EQ(f->problems[0].message,
            "automation bad: schedule is not supported yet");
  EXPECT_EQ(f->problems[1].message,
            "automation \"bad name\": names use letters, digits, _ and -");
  EXPECT_EQ(f->problems[2].name, "typo");
  // The line number counts from the top of the file and not from the start of the body: actoin is
  // on the eleventh line of the text.
  EXPECT_EQ(f->problems[2].message,
            "automation typo: yaml: unmarshal errors:\n  line 11: field actoin "
            "not found in type "
            "automationspec.rawAutomation");
}

TEST(AutomationTest, Refusals) {
  // Several cases turn on a key being present, whatever its value: retry: 0 is refused for an http
  // action, and steps: [] next to worker counts as a second action kind. Testing the value alone
  // for zero or empty would let both through.
  struct Case {
    std::string body, want;
  } cases[] = {
      {"on: []\naction: {worker: x.js}", "on is required"},
      {"on: push\naction: {worker: x.js}",
       "yaml: unmarshal errors:\n  line 4: cannot unmarshal !!str `push` into "
       "[]string"},
      {"on: [deploy]\naction: {worker: x.js}", "unknown event \"deploy\""},
      {"on: [push]\npaths: ['[ab']\naction: {worker: x.js}",
       "invalid paths glob \"[ab\""},
      {"on: [push]\npaths: ['!']\naction: {worker: x.js}",
       "invalid paths glob \"!\""},
      {"on: [push]\npaths: [a/../b]\naction: {worker: x.js}",
       "paths glob \"a/../b\" must not contain .."},
      {"on: [push]\nchanges: [Added]\naction: {worker: x.js}",
       "unknown change \"Added\" (use added, modified, deleted or moved)"},
      {"on: [push]\nrefs: [' ']\naction: {worker: x.js}", "empty ref"},
      {"on: [push]\ninputs: {x: {}}\naction: {worker: x.js}",
       "inputs require manual in on"},
      {"on: [push]\nmanual: {}\naction: {worker: x.js}",
       "manual policy requires manual in on"},
      {"on: [push]\nreveal: [TOKEN]\naction: {worker: x.js}",
       "reveal TOKEN: list it in secrets first"},
      {"on: [push]\nnetwork: [localhost]\naction: {worker: x.js}",
       "network host \"localhost\" must be a public host name such as "
       "api.example.com or *.example.com"},
      {"on: [push]\nchecks: [a.b]\naction: {worker: x.js}",
       "check \"a.b\": names use letters, digits, _ and -"},
      {"on: [push]\nconcurrency: Serial\naction: {worker: x.js}",
       "concurrency \"Serial\" (use cancel-superseded, serial, collapse-queued "
       "or parallel)"},
      {"on: [push]\nconcurrency: parallel\nconcurrency_group: g\naction: "
       "{worker: x.js}",
       "concurrency_group runs one at a time: drop concurrency or set it to "
       "serial or collapse-queued"},
      {"on: [push]\nconcurrency_group: g\naction: {http: {url: 'https://x'}}",
       "concurrency_group applies to worker, bash, uses, steps, and "
       "wait_for_callback http actions"},
      {"on: [push]", "action is required"},
      {"on: [push]\naction: {}",
       "action needs http, worker, bash, uses or steps"},
      {"on: [push]\naction: {worker: x.js, uses: /acme/t}",
       "action takes one of http, worker, bash, uses or steps"},
      {"on: [push]\naction: {worker: x.js, steps: []}",
       "action takes one of http, worker, bash, uses or steps"},
      {"on: [push]\naction: {with: {a: 1}}",
       "action.with requires action.uses"},
      {"on: [push]\nnetwork: [a.example.com]\naction: {http: {url: "
       "'https://x'}}",
       "network, reveal, egress and retry do not apply to http actions"},
      {"on: [push]\nretry: 0\naction: {http: {url: 'https://x'}}",
       "network, reveal, egress and retry do not apply to http actions"},
      {"on: [push]\negress: direct\naction: {worker: x.js}",
       "egress applies to bash actions only"},
      {"on: [push]\negress: open\naction: {uses: /acme/t}",
       "egress \"open\" (use offline, http-gate or direct)"},
      {"on: [push]\naction: {http: {url: 'http://hooks.example.com/x'}}",
       "http.url must start with https://"},
      {"on: [push]\naction: {http: {url: 'ftp://x'}}",
       "http.url must start with https://"},
      {"on: [push]\naction: {http: {url: 'https://x/${{ secrets.TOKEN }}'}}",
       "http.url uses secret TOKEN: list it in secrets"},
      {"on: [push]\naction: {http: {url: 'https://x', sign: KEY}}",
       "http.sign uses secret KEY: list it in secrets"},
      {"on: [push]\naction: {http: {url: 'https://x', headers: {'a b': v}}}",
       "invalid header name \"a b\""},
      {"on: [push]\nrequired: true\naction: {http: {url: 'https://x'}}",
       "required: true requires checks to list at least one check name"},
      {"on: [push]\nrequired: true\naction: {bash: {run: x}}",
       "required: true requires a changeset event in on"},
      {"on: [push]\ntimeout: 500ms\naction: {worker: x.js}",
       "timeout must be between 1s and 7d"},
      {"on: [push]\ntimeout: 8d\naction: {worker: x.js}",
       "timeout must be between 1s and 7d"},
      {"on: [push]\ntimeout: 1d12h\naction: {worker: x.js}",
       "timeout: invalid duration \"1d12h\""},
      {"on: [push]\ntimeout: 20m\naction: {bash: {run: x}}",
       "bash timeout must be between 1s and 15m0s"},
      {"on: [push]\ntimeout: 2h\naction: {bash: {run: x, image: alpine}}",
       "bash timeout must be between 1s and 1h0m0s"},
      {"on: [push]\nretry: 6\naction: {worker: x.js}",
       "retry must be between 0 and 5"},
      {"on: [push]\nretry: -1\naction: {worker: x.js}",
       "retry must be between 0 and 5"},
      {"on: [push]\naction: {worker: ../x.js}",
       "worker \"../x.js\" must stay inside its folder"},
      {"on: [push]\naction: {worker: \"..\\0/x.mjs\"}",
       "worker contains invalid path \"..\\x00/x.mjs\""},
      {"on: [push]\naction: {worker: /x.js}",
       "worker \"/x.js\" must be a relative path"},
      {"on: [push]\naction: {worker: x.ts}",
       "worker \"x.ts\" must be a .js or .mjs module"},
      {"on: [push]\nsecrets: {lower_case: X}\naction: {worker: x.js}",
       "secret slot \"lower_case\" must match ^[A-Z_][A-Z0-9_]*$"},
      {"on: [push]\nsecrets: ['A B']\naction: {worker: x.js}",
       "secret name \"A B\" must match ^[A-Z_][A-Z0-9_]*$"},
      {"on: [push]\nsecrets: TOKEN\naction: {worker: x.js}",
       "secrets must be a list of secret names or a map of template_slot: "
       "caller_secret"},
  };
  // The timeout rows fix three ranges. Automations in general take 1s to 7d, a bash action without
  // an image takes at most 15m, and one with an image at most 1h, so 20m fails in the second range
  // and 2h in the third. Days stand alone: 2d is read elsewhere in these tests, 1d12h is not.
  for (const Case& c : cases) {
    // In the worker row with \0, the C++ string holds a backslash and a zero digit. The YAML
    // reader turns that escape into a real NUL inside the quoted scalar, and the message prints it
    // as \x00, so the error text stays readable.
    One got = ParseOne(c.body);
    EXPECT_EQ(got.problem, "automation a: " + c.want) << c.body;
  }
}

TEST(AutomationTest, Defaults) {
  struct Case {
    std::string head, body;
    // Run on the parsed automation, so each row can look at just the fields its input affects.
    std::function<void(const Automation&)> check;
  } cases[] = {
      {"", "on: [changeset.updated]\naction: {worker: x.js}",
       [](const Automation& a) {
         // A newer version of the changeset makes the older run pointless, which is the default
         // for this trigger when the body names no concurrency.
         EXPECT_EQ(a.concurrency, "cancel-superseded");
       }},
      {"", "on: [push]\nconcurrency_group: deploy\naction: {worker: x.js}",
       [](const Automation& a) { EXPECT_EQ(a.concurrency, "serial"); }},
      {"", "on: [changeset.created]\nrequired: true\naction: {bash: {run: x}}",
       [](const Automation& a) {
         EXPECT_TRUE(a.required);
         // A required automation needs a check name to be required by; a bash action that lists
         // none gets its own name, a. For an http action the refusal table expects an error
         // instead.
         EXPECT_EQ(a.checks, V{"a"});
         EXPECT_EQ(a.timeout, 5min);
         // The five minutes come from the built-in bash default, so the timeout does not count as
         // chosen by anyone.
         EXPECT_FALSE(a.timeout_explicit);
       }},
      {"defaults: {required: true}\n",
       "on: [changeset.created]\naction: {bash: {run: x}}",
       [](const Automation& a) { EXPECT_TRUE(a.required); }},
      {"defaults: {required: true}\n",
       "on: [changeset.submitted]\naction: {bash: {run: x}}",
       [](const Automation& a) { EXPECT_FALSE(a.required); }},
      {"defaults: {timeout: 30m}\n", "on: [push]\naction: {bash: {run: x}}",
       [](const Automation& a) { EXPECT_EQ(a.timeout, 5min); }},
      {"defaults: {timeout: 30m}\n",
       "on: [push]\naction: {bash: {run: x, image: alpine}}",
       [](const Automation& a) {
         // The image raises the bash maximum to an hour, so the folder's 30m fits and is taken.
         // The row above has the same default but no image, where the maximum is 15m, and it keeps
         // the built-in 5m.
         EXPECT_EQ(a.timeout, 30min);
         // A timeout taken from the folder defaults counts as explicit too, although the body
         // itself sets none.
         EXPECT_TRUE(a.timeout_explicit);
       }},
      {"defaults: {timeout: 30m}\n",
       "on: [push]\naction: {http: {url: 'https://x'}}",
       [](const Automation& a) { EXPECT_EQ(a.timeout, 30min); }},
      {"", "on: [push]\ntimeout: 2d\naction: {worker: x.js}",
       [](const Automation& a) { EXPECT_EQ(a.timeout, 48h); }},
      {"", "on: [push]\ntimeout: 20m\naction: {bash: {run: x, runs_on: gpu}}",
       [](const Automation& a) { EXPECT_EQ(a.timeout, 20min); }},
      {"",
       "on: [push]\nretry: 5\nnetwork: [API.Example.com]\naction: {bash: {run: "
       "x}}",
       [](const Automation& a) {
         // Five is the top of the allowed range; six is refused in the table above.
         EXPECT_EQ(a.retry, 5);
         // Hosts are lowercased, so later comparisons see one spelling.
         EXPECT_EQ(a.network, V{"api.example.com"});
         // Listing network hosts without an egress key is enough to move a bash action from
         // offline to http-gate.
         EXPECT_EQ(a.egress, "http-gate");
       }},
      {"defaults: {local_ci: ' Trusted '}\n",
       "on: [push]\naction: {worker: x.js}",
       [](const Automation& a) { EXPECT_EQ(a.EffectiveLocalCI(), "trusted"); }},
      {"", "on: [push]\naction: {worker: x.js}",
       [](const Automation& a) { EXPECT_EQ(a.EffectiveLocalCI(), "review"); }},
  };
  for (const Case& c : cases) {
    One got = ParseOne(c.body, c.head);
    // Stops the test before the optional is dereferenced, and prints the problem that left it
    // empty.
    ASSERT_TRUE(got.automation) << c.body << ": " << got.problem;
    c.check(*got.automation);
  }
  // A folder default time-out above the bash maximum is an error only where it
  // could apply.
  EXPECT_EQ(ParseOne("on: [push]\naction: {bash: {run: x, image: alpine}}",
                     "defaults: {timeout: 2h}\n")
                .problem,
            "automation a: defaults.timeout (2h0m0s) exceeds bash max timeout "
            "(1h0m0s)");
}

TEST(BashTest, Table) {
  // Exactly 64 KiB, the largest script text that is accepted. The next row adds one more byte and
  // must be refused, which pins the limit to both sides.
  std::string big(65536, 'x');
  struct Case {
    std::string head, bash;
    std::string want;  // problem, or empty for success
    // Looked at only for rows that expect success, and may be null when parsing without a problem
    // is all that matters.
    std::function<void(const BashAction&, const Automation&)> check;
  } cases[] = {
      {"", "{run: " + big + "}", "", nullptr},
      {"", "{run: " + big + "x}",
       "action.bash.run exceeds 64 KiB or contains NUL", nullptr},
      {"", "{}", "action.bash requires run or script", nullptr},
      {"", "{run: x, script: s.sh}",
       "action.bash accepts either run or script, not both", nullptr},
      {"", "{script: ../s.sh}",
       "action.bash.script \"../s.sh\" must stay inside its folder", nullptr},
      {"", "{script: \"..\\0/x.sh\"}",
       "action.bash.script contains invalid path \"..\\x00/x.sh\"", nullptr},
      {"", "{run: x, runs_on: '  '}", "",
       [](const BashAction& b, const Automation&) {
         // A runs_on of blanks is treated as absent, not refused, so the action falls back to the
         // hosted defaults checked below.
         EXPECT_TRUE(b.runs_on.empty());
         EXPECT_EQ(b.runtime, "base");
         EXPECT_EQ(b.size, "basic");
       }},
      {"",
       "{run: x, runs_on: ['@Acme/Build_Pool', GPU, agent_build, "
       "agent_0123abcd, GPU]}",
       "",
       [](const BashAction& b, const Automation&) {
         // Targets are lowercased and repeated ones dropped, so GPU appears once as gpu. In a
         // group name the underscore becomes a hyphen, Build_Pool to build-pool, but the label
         // agent_build keeps its underscore: the two kinds are normalized by different rules.
         EXPECT_EQ(b.runs_on, (V{"@acme/build-pool", "gpu", "agent_build",
                                 "agent_0123abcd"}));
         // The key joins the targets in their kept order, so the same targets written in another
         // order give another key.
         EXPECT_EQ(b.RunsOnKey(),
                   "@acme/build-pool,gpu,agent_build,agent_0123abcd");
       }},
      {"",
       "{run: x, runs_on: [a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a]}",
       "action.bash.runs_on has 17 targets (at most 16)", nullptr},
      {"", "{run: x, runs_on: ['bad label!']}",
       "action.bash.runs_on \"bad label!\" must be an agent ID (agent_<hex>), "
       "an agent group (@account/group), or a label",
       nullptr},
      {"", "{run: x, runs_on: ['@acme']}",
       "action.bash.runs_on group \"@acme\": invalid: group reference "
       "\"@acme\" must have the form @account/name",
       nullptr},
      {"", "{run: x, runs_on: {a: b}}",
       "runs_on must be a string or list of strings", nullptr},
      {"defaults: {runs_on: [pool]}\n", "{run: x, image: alpine}", "",
       [](const BashAction& b, const Automation&) {
         // An image in the action does not push out the folder's runner targets; both end up set,
         // which is a valid combination.
         EXPECT_EQ(b.image, "alpine");
         EXPECT_EQ(b.runs_on, V{"pool"});
       }},
      {"defaults: {runs_on: [pool], image: alpine}\n",
       "{run: x, runtime: node}", "",
       [](const BashAction& b, const Automation&) {
         // A runtime in the action discards the inherited runner targets and image. Keeping either
         // would produce a combination that the reader refuses when it is written out in one
         // action.
         EXPECT_TRUE(b.runs_on.empty());
         EXPECT_EQ(b.image, "");
         EXPECT_EQ(b.runtime, "node");
       }},
      {"", "{run: x, memory: 1g}",
       "action.bash memory, cpus, and container network require image, build, "
       "setup, or runs_on",
       nullptr},
      {"", "{run: x, memory: 1g, runs_on: gpu}", "", nullptr},
      {"", "{run: x, image: alpine, runtime: node}",
       "action.bash.runtime cannot be combined with runs_on or custom "
       "container image/build",
       nullptr},
      {"", "{run: x, image: alpine, build: {dockerfile: D}}",
       "action.bash: image and build are mutually exclusive", nullptr},
      {"", "{run: x, image: -x}",
       "action.bash.image: image reference \"-x\" must not start with '-'",
       nullptr},
      {"", "{run: x, setup: [a, ' ']}", "action.bash.setup: setup[1] is empty",
       nullptr},
      {"", "{run: x, services: [db]}",
       "action.bash.services: unknown service \"db\" (declare it under "
       "top-level services)",
       nullptr},
      {"services: {db: {image: postgres}}\n", "{run: x, services: [db]}",
       "action.bash.services requires action.bash.image or action.bash.build",
       nullptr},
      {"services: {db: {image: postgres}}\n",
       "{run: x, services: [db, db], image: alpine}", "",
       [](const BashAction& b, const Automation&) {
         // Asking for a service twice attaches it once.
         EXPECT_EQ(b.services, V{"db"});
         // The definition from the top-level services travels with the action, so later steps need
         // not go back to the file for it.
         EXPECT_EQ(b.service_specs.at("db").image, "postgres");
       }},
      {"", "{run: x, runtime: rust}",
       "action.bash.runtime \"rust\" (use base, node, python, go or cloud)",
       nullptr},
      {"", "{run: x, checkout: none, include: [a]}",
       "action.bash.include cannot be used with checkout: none", nullptr},
      {"", "{run: x, working_dir: sub/../..}",
       "action.bash.working_dir \"sub/../..\" must not escape the folder",
       nullptr},
      {"", "{run: x, working_dir: /abs}",
       "action.bash.working_dir \"/abs\" must be relative to the folder",
       nullptr},
      {"", "{run: x, working_dir: ./a//b/, include: [a/../../x]}",
       "action.bash.include \"a/../../x\" must not contain ..", nullptr},
      {"", "{run: x, env: {VORNWELL_X: 1}}",
       "action.bash.env key \"VORNWELL_X\" is reserved", nullptr},
      {"", "{run: x, env: {INPUT_X: 1}}",
       "action.bash.env key \"INPUT_X\" is reserved", nullptr},
      {"", "{run: x, env: {1X: 1}}",
       "action.bash.env key \"1X\" is not a valid environment variable name",
       nullptr},
      {"", "{run: x, cache: [/root/.cache, node_modules]}",
       "action.bash cache \"node_modules\" must be an absolute container path",
       nullptr},
      {"", "{run: x, cache: ['~/.cache']}",
       "action.bash cache \"~/.cache\" must be an absolute container path",
       nullptr},
      {"", "{run: x, cache: [{key: k, paths: [/etc/apt]}]}",
       "action.bash.cache[0].paths: cache path \"/etc/apt\" is not allowed",
       nullptr},
      {"", "{run: x, cache: [{key: k, paths: [.]}]}",
       "action.bash.cache[0].paths: cache path \".\" is too broad", nullptr},
      {"", "{run: x, cache: [{key: k, paths: []}]}",
       "action.bash.cache[0].paths must have at least one path", nullptr},
      {"", "{run: x, cache: [{key: 'a..b', paths: [x]}]}",
       "action.bash.cache[0].key \"a..b\" is invalid (must be 1..128 chars "
       "without .. or newlines)",
       nullptr},
      {"", "{run: x, cache: [{key: '${{ hashFiles(go.sum) }}', paths: [x]}]}",
       "action.bash.cache[0].key: hashFiles argument \"go.sum\" must be a "
       "quoted path or glob",
       nullptr},
      {"", "{run: x, cache: [{key: k, paths: [x], bogus: 1}]}",
       "yaml: unmarshal errors:\n  line 6: field bogus not found in type "
       "automationspec.rawBashCacheSpec",
       nullptr},
      {"",
       "{run: x, cache: [/root/.cache, {key: \"deps-${{ hashFiles('go.sum', "
       "'tools/*.mod') }}\", paths: [node_modules, node_modules]}]}",
       "",
       [](const BashAction& b, const Automation&) {
         // The two entry forms differ. A plain string must be an absolute container path and
         // becomes an entry with an empty key and that one path. A mapping has a key and may use
         // relative paths such as node_modules, which a plain string may not.
         ASSERT_EQ(b.cache.size(), 2u);
         EXPECT_EQ(b.cache[0].key, "");
         EXPECT_EQ(b.cache[0].paths, V{"/root/.cache"});
         // Repeated paths within one entry are collapsed.
         EXPECT_EQ(b.cache[1].paths, V{"node_modules"});
       }},
      {"", "{run: x, working_dir: ./a//b/}", "",
       [](const BashAction& b, const Automation& a) {
         // The leading ./, the doubled slash and the trailing slash all go, while a path that
         // climbs out, such as sub/../.., is refused and not cleaned.
         EXPECT_EQ(b.working_dir, "a/b");
         EXPECT_EQ(b.checkout,
                   "folder");  // push is not a changeset-only trigger
         // With neither egress nor network hosts given, a bash action gets no network.
         EXPECT_EQ(a.egress, "offline");
       }},
      {"defaults: {env: {TOKEN: d, KEEP: k}}\n", "{run: x}", "",
       [](const BashAction& b, const Automation&) {
         // The folder's TOKEN variable gives way because the automation reveals a secret of the
         // same name; a plain default must not shadow it. KEEP has no such clash and is inherited.
         EXPECT_EQ(b.env, (Env{{"KEEP", "k"}}));
       }},
  };
  for (const Case& c : cases) {
    std::string head = c.head;
    std::string body =
        "on: [push]\nsecrets: [TOKEN]\nreveal: [TOKEN]\naction:\n  bash: " +
        c.bash;
    if (c.head.find("defaults: {env") == std::string::npos &&
        c.bash.find("env:") == std::string::npos) {
      body = "on: [push]\naction:\n  bash: " + c.bash;
    }
    One got = ParseOne(body, head);
    // An empty want means the row must parse, so the automation has to exist before its bash
    // action is read.
    if (c.want.empty()) {
      ASSERT_TRUE(got.automation) << c.bash << ": " << got.problem;
      if (c.check) c.check(*got.automation->action.bash, *got.automation);
    } else {
      EXPECT_EQ(got.problem, "automation a: " + c.want) << c.bash;
    }
  }
  // Reads the checkout that results when the action does not name one. The body must parse and
  // hold a bash action, as the result is dereferenced directly.
  auto checkout = [](const std::string& body) {
    return ParseOne(body).automation->action.bash->checkout;
  };
  // An action that runs only for changesets, has no setup and is not required gets no files by
  // default. The next two bodies change one thing each, a setup command and required: true, and
  // either is enough to bring the folder checkout back.
  EXPECT_EQ(checkout("on: [changeset.created]\naction: {bash: {run: x}}"),
            "none");
  EXPECT_EQ(
      checkout(
          "on: [changeset.created]\naction: {bash: {run: x, setup: [make]}}"),
      "folder");
  EXPECT_EQ(
      checkout(
          "on: [changeset.created]\nrequired: true\naction: {bash: {run: x}}"),
      "folder");
  // The secret is listed but not revealed, so the action would see just a placeholder for it. With
  // direct egress nothing on the way out would replace that placeholder, hence the refusal.
  EXPECT_EQ(
      ParseOne(
          "on: [push]\nsecrets: [T]\negress: direct\naction: {bash: {run: x}}")
          .problem,
      "automation a: egress: direct requires secret T to be listed in reveal "
      "(sealed placeholders only unwrap "
      "through http-gate)");
}

TEST(InputsTest, Table) {
  struct Case {
    std::string inputs, want;
    // Used only by rows that parse. The default is kept as text whatever the type, so TRUE is
    // expected as "true", ' 3.5 ' as "3.5" and 1e21 as all its twenty-two digits.
    std::string name, default_value;
  } cases[] = {
      {"{flag: {type: boolean, default: TRUE}}", "", "flag", "true"},
      {"{flag: {type: boolean, default: Yes}}",
       "input \"flag\" default: input \"flag\" value \"Yes\" must be true or "
       "false"},
      {"{n: {type: number, default: ' 3.5 '}}", "", "n", "3.5"},
      {"{n: {type: number, default: 1e21}}", "", "n", "1000000000000000000000"},
      {"{c: {type: choice, options: [a, b], default: A}}",
       "input \"c\" default: input \"c\" value \"A\" must be one of a, b"},
      {"{c: {type: choice}}", "input \"c\": choice input requires options"},
      {"{s: {options: [a]}}",
       "input \"s\": options only apply to choice inputs"},
      {"{s: {type: Text}}",
       "input \"s\": unknown type \"Text\" (use string, choice, boolean or "
       "number)"},
      {"{s: {pattern: '^v[0-9]+', default: x1}}",
       "input \"s\" default: input \"s\" value \"x1\" does not match ^v[0-9]+"},
      {"{s: {type: number, pattern: x}}",
       "input \"s\": pattern only applies to string inputs"},
      {"{s: {default: [a]}}",
       "input \"s\": default: must be a scalar string, boolean or number"},
      {"{my-input: {}, my_input: {}}",
       "input \"my_input\" collides with input \"my-input\" (both map to "
       "INPUT_MY_INPUT)"},
      {"{9x: {}}", "input \"9x\": names must match ^[a-zA-Z_][a-zA-Z0-9_-]*$"},
  };
  // The trigger has to be manual, since inputs are refused without it and every row would then
  // fail with that message. Names are visited in sorted order, where the hyphen comes before the
  // underscore; that is why my_input is the one reported as colliding with my-input.
  for (const Case& c : cases) {
    One got = ParseOne("on: [manual]\ninputs: " + c.inputs +
                       "\naction: {worker: x.js}");
    if (c.want.empty()) {
      ASSERT_TRUE(got.automation) << got.problem;
      EXPECT_EQ(got.automation->inputs.at(c.name).default_value,
                c.default_value);
      EXPECT_TRUE(got.automation->inputs.at(c.name).has_default);
    } else {
      EXPECT_EQ(got.problem, "automation a: " + c.want);
    }
  }
  // Builds 33 inputs, i0 to i32, one more than the 32 allowed.
  std::string many = "{";
  for (int i = 0; i < 33; i++)
    many += (i ? ", i" : "i") + std::to_string(i) + ": {}";
  EXPECT_EQ(
      ParseOne("on: [manual]\ninputs: " + many + "}\naction: {worker: x.js}")
          .problem,
      "automation a: inputs: at most 32 inputs are allowed");
  auto m = ParseOne(
      "on: [manual]\nmanual: {roles: [Admin, admin]}\naction: {worker: x.js}");
  ASSERT_TRUE(m.automation);
  // Roles are lowercased before duplicates are removed, so Admin and admin leave one entry.
  EXPECT_EQ(m.automation->manual->roles, V{"admin"});
  // A policy that names only admin shuts writers out, while no policy at all lets them in. The &*
  // turns the optional's content into the pointer that the function takes, with null standing for
  // no policy.
  EXPECT_FALSE(AllowsWriter(&*m.automation->manual));
  EXPECT_TRUE(AllowsWriter(nullptr));
  // Outer spaces are trimmed before the name is uppercased and its hyphens become underscores.
  // Because of that last step two different inputs can meet in one variable name.
  EXPECT_EQ(InputEnvName(" deploy-target "), "INPUT_DEPLOY_TARGET");
}

TEST(StepsTest, Table) {
  struct Case {
    // Steps without an id are named by position, counting from one. A first step that calls itself
    // step-2 therefore clashes with the unnamed second step. The network and egress rows show that
    // a step may narrow what the automation allows but not widen it.
    std::string head, steps, want;
  } cases[] = {
      {"", "[]", "action.steps must have at least one step"},
      {"", "[{id: step-2, worker: a.js}, {worker: b.js}]",
       "duplicate step id \"step-2\""},
      {"", "[{worker: a.js, bash: {run: x}}]",
       "step step-1: must set exactly one of uses, bash, worker, or http"},
      {"", "[{worker: a.js, if: sometimes}]",
       "step step-1: if \"sometimes\" (use success, failure or always)"},
      {"", "[{worker: a.js, secrets: [X]}]",
       "step step-1: secret X must also be listed in the automation's secrets"},
      {"network: ['*.corp.test']\n", "[{bash: {run: x}, network: [corp.test]}]",
       "step step-1: network host corp.test is not allowed by the automation's "
       "network"},
      {"network: ['*.corp.test']\n",
       "[{bash: {run: x}, network: ['*.api.corp.test']}]",
       "step step-1: network host *.api.corp.test is not allowed by the "
       "automation's network"},
      {"egress: http-gate\nnetwork: [a.example.com]\n",
       "[{worker: a.js, egress: direct}]",
       "step step-1: egress direct requires egress: direct on the automation"},
      {"", "[{with: {a: 1}, worker: a.js}]", "step step-1: with requires uses"},
      {"", "[{uses: acme/deploy}]",
       "step step-1: uses \"acme/deploy\": must start with /<account>/..."},
      {"", "[{worker: a.js, timeout: 8d}]",
       "step step-1: timeout must be between 1s and 168h0m0s"},
      {"", "[{bash: {run: x}, timeout: 20m}]",
       "step step-1: timeout must be between 1s and 15m0s"},
      {"", "[{worker: a.js, steps: []}]",
       "yaml: unmarshal errors:\n  line 6: field steps not found in type "
       "automationspec.rawStep"},
  };
  for (const Case& c : cases) {
    One got =
        ParseOne("on: [push]\n" + c.head + "action:\n  steps: " + c.steps);
    EXPECT_EQ(got.problem, "automation a: " + c.want) << c.steps;
  }
  // Twenty-one steps, one past the limit of twenty.
  std::string many = "[";
  for (int i = 0; i < 21; i++)
    many += (i ? ", " : "") + std::string("{worker: a.js}");
  EXPECT_EQ(ParseOne("on: [push]\naction:\n  steps: " + many + "]").problem,
            "automation a: action.steps has 21 steps (at most 20)");

  auto ok = ParseOne(R"(on: [push]
secrets: {B: SECRET_B, A: SECRET_A}
network: ['*.corp.test']
action:
  steps:
    - http: {url: 'https://x/${{ secrets.A }}/${{ secrets.SECRET_B }}', sign: B}
      secrets: {A: SECRET_A, B: SECRET_B}
    - bash: {run: make}
      network: [a.b.corp.test]
    - uses: /acme/tools/deploy@stable
      with: {n: 42, t: true, z: ~, l: [1, 2], m: {b: 2, a: 1}}
)");
  ASSERT_TRUE(ok.automation) << ok.problem;
  // A reference into ok, which has to outlive the checks below.
  const auto& steps = ok.automation->action.steps;
  ASSERT_EQ(steps.size(), 3u);
  // The first step gives no id and gets step-1.
  EXPECT_EQ(steps[0].id, "step-1");
  // A is a slot and is replaced by the secret bound to it, SECRET_A. SECRET_B is not a slot but
  // already the name of a secret, so that reference stays as written.
  EXPECT_EQ(steps[0].action.http->url,
            "https://x/${{ secrets.SECRET_A }}/${{ secrets.SECRET_B }}");
  // The signing key goes through the same slot lookup as the URL: B becomes SECRET_B.
  EXPECT_EQ(steps[0].action.http->sign, "SECRET_B");
  EXPECT_EQ(steps[1].secrets,
            (V{"SECRET_A", "SECRET_B"}));  // inherited, in slot order
  // The wildcard *.corp.test covers names more than one label deep, so this host may be used by
  // the step.
  EXPECT_EQ(steps[1].network, V{"a.b.corp.test"});
  // Template arguments are passed on as text. A null becomes the empty string, lists print as
  // space-separated items in brackets, and mappings print with sorted keys, so b: 2, a: 1 comes
  // out as map[a:1 b:2] whatever the order in the file.
  EXPECT_EQ(steps[2].action.uses->with, (Env{{"n", "42"},
                                             {"t", "true"},
                                             {"z", ""},
                                             {"l", "[1 2]"},
                                             {"m", "map[a:1 b:2]"}}));
  // One byte more than the 4096 an argument may have.
  EXPECT_EQ(ParseOne("on: [push]\naction: {uses: /acme/t, with: {v: " +
                     std::string(4097, 'x') + "}}")
                .problem,
            "automation a: action.with.v exceeds 4096 bytes");
}

TEST(UsesRefTest, Table) {
  struct Case {
    // The folder is expected with its account in front, and the kind tells the pins apart: text
    // after @ that starts with sha256: and goes on with hex digits is a commit, other valid text
    // is a tag, and no @ leaves the kind empty.
    std::string ref, want, folder, kind;
  } cases[] = {
      {"/acme/deploy", "", "/acme", ""},
      {"/acme/tools/deploy@stable", "", "/acme/tools", "tag"},
      {"/acme/tools/deploy@sha256:0123abcd", "", "/acme/tools", "commit"},
      {"/acme/tools/deploy.yaml",
       "uses \"/acme/tools/deploy.yaml\": invalid template name "
       "\"deploy.yaml\" (omit the .yaml extension)"},
      {"acme/deploy", "uses \"acme/deploy\": must start with /<account>/..."},
      {"/acme", "uses \"/acme\": expected /<account>[/<folder>]/<name>"},
      {"/acme/.vornwell/x",
       "uses \"/acme/.vornwell/x\": automation templates must live outside "
       ".vornwell/"},
      {"/acme/x@sha256:XYZ",
       "uses \"/acme/x@sha256:XYZ\": invalid commit pin \"sha256:XYZ\""},
      {"/acme/x@", "uses \"/acme/x@\": empty version pin after @"},
      {"/acme/x@v1..2", "uses \"/acme/x@v1..2\": invalid tag pin \"v1..2\""},
      {"/acme/../x", "uses \"/acme/../x\": must not contain .."},
      {" ", "uses reference is empty"},
  };
  for (const Case& c : cases) {
    auto got = ParseUsesRef(c.ref);
    // Rows without an expected message must parse.
    if (c.want.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->folder, c.folder);
      EXPECT_EQ(got->pin_kind, c.kind);
    } else {
      ASSERT_FALSE(got) << c.ref;
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
  // Unlike the folder, the path leaves out the account, and it leaves out the pin as well:
  // tools/deploy, not /acme/tools/deploy@stable.
  EXPECT_EQ(ParseUsesRef("/acme/tools/deploy@stable")->path, "tools/deploy");
}

TEST(TemplateTest, Table) {
  struct Case {
    // A template allows fewer action kinds than an automation. Here uses is an unknown field and
    // not merely a refused value, so one template cannot call another. A file with nothing but
    // comments counts as empty, just like one of zero bytes.
    std::string text, want;
  } cases[] = {
      {"# only comments\n", "automation template is empty"},
      {"", "automation template is empty"},
      {"version: 1\naction: {uses: /acme/x}\n",
       "parse automation template yaml: yaml: unmarshal errors:\n  line 2: "
       "field uses not found in type "
       "automationspec.rawTemplateAction"},
      {"action: {worker: a.js}\n", "version is required"},
      {"version: 3\naction: {worker: a.js}\n", "unsupported version 3"},
      {"version: 1\n", "action is required"},
      {"version: 1\naction: {}\n",
       "template action needs http, worker or bash"},
      {"version: 1\naction: {worker: a.js, bash: {run: x}}\n",
       "template action takes one of http, worker or bash"},
      {"version: 1\ntimeout: 30m\naction: {bash: {run: x}}\n",
       "bash timeout must be between 1s and 15m0s"},
      {"version: 1\nsecrets: [x]\naction: {worker: a.js}\n",
       "secret name \"x\" must match ^[A-Z_][A-Z0-9_]*$"},
      {"version: 1\naction: [\n",
       "parse automation template yaml: yaml: line 3: did not find expected "
       "node content"},
  };
  for (const Case& c : cases) {
    auto got = ParseTemplate(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Text(), c.want);
    // Even faults that an automation would report as a bare problem arrive as a ParseError here,
    // since a template is one unit and has no sound remainder to return.
    EXPECT_NE(got.error().As<ParseError>(), nullptr);
  }
  auto ok = ParseTemplate(
      "version: 1\ntimeout: 30m\naction: {bash: {run: x, runs_on: gpu}}\n");
  ASSERT_TRUE(ok) << ok.error().Text();
  // Runner targets lift the 15m bash maximum, so the same 30m that is refused in the table is
  // accepted.
  EXPECT_EQ(ok->timeout, 30min);
}

TEST(LimitsTest, AliasesInsideAutomationBodies) {
  // Nesting below the body: the body mapping is at depth 0.
  auto nested = [](int levels) {
    std::string v = "x";
    // Each round wraps the value in one more list, so levels is the number of nested lists around
    // x.
    for (int i = 0; i < levels; i++) v = "[" + v + "]";
    return "version: 1\nautomations:\n  a:\n    on: [push]\n    action: {uses: "
           "/acme/t, with: {k: " +
           v + "}}\n";
  };
  // body 0, action mapping 1, with mapping 2, the first list 3, ..., the scalar
  // 3+n.
  auto at_limit = ParsePartial(nested(29));
  // With 29 lists the scalar sits at depth 3 + 29 = 32, the deepest level still accepted.
  ASSERT_TRUE(at_limit);
  // The streamed message is evaluated only if the expectation fails, so the empty problem list is
  // not indexed on success.
  EXPECT_TRUE(at_limit->problems.empty()) << at_limit->problems[0].message;
  // One list more puts the scalar at depth 33. No alias is involved here: the limit counts plain
  // nesting too, despite the wording of the message.
  auto over = ParsePartial(nested(30));
  // The file as a whole still parses; exceeding a limit costs only the automation that does so.
  ASSERT_TRUE(over);
  ASSERT_EQ(over->problems.size(), 1u);
  EXPECT_EQ(over->problems[0].message,
            "automation a: yaml alias nesting exceeds 32 levels");

  std::string bomb = "version: 1\nx: &l0 [a, a, a, a, a, a, a, a, a, a]\n";
  auto bombed =
      ParsePartial(bomb);  // unknown key first: the file fails as a whole
  ASSERT_FALSE(bombed);
  std::string text =
      "version: 1\nautomations:\n  a:\n    on: [push]\n    action:\n      "
      "uses: /acme/t\n      with:\n";
  text += "        l0: &l0 [a, a, a, a, a, a, a, a, a, a]\n";
  // Each list holds ten aliases of the one before, so the size grows tenfold per round while the
  // text grows by a line. With aliases followed, l0 counts 11 nodes, l1 111, l2 1111 and l3
  // already 11111, which is past 10000. The nesting stays shallow, so it is the node count that
  // trips and not the depth limit.
  for (int i = 1; i <= 5; i++) {
    text += "        l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; j++)
      text += (j ? ", *l" : "*l") + std::to_string(i - 1);
    text += "]\n";
  }
  auto boom = ParsePartial(text);
  ASSERT_TRUE(boom);
  ASSERT_EQ(boom->problems.size(), 1u);
  EXPECT_EQ(boom->problems[0].message,
            "automation a: yaml node count exceeds 10000");

  // The body contains an alias to itself, so following it would never end. The depth limit is what
  // stops the walk.
  auto self = ParsePartial(
      "version: 1\nautomations:\n  a: &s\n    on: [push]\n    action: {uses: "
      "/acme/t, with: {k: *s}}\n");
  ASSERT_TRUE(self);
  ASSERT_EQ(self->problems.size(), 1u);
  EXPECT_EQ(self->problems[0].message,
            "automation a: yaml alias nesting exceeds 32 levels");

  // Aliases as such are allowed: two automations may share one body, and each is parsed into an
  // entry of its own.
  auto shared = ParsePartial(
      "version: 1\nautomations:\n  a: &body\n    on: [push]\n    action: "
      "{worker: x.js}\n  b: *body\n");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->file.automations.size(), 2u);
}

TEST(CheckSpecTest, Paths) {
  BashAction b;
  // A dot stands for the automation's folder, so the working directory is expected to be
  // /acme/tools.
  b.working_dir = ".";
  // A relative path counts from the automation's folder, one with a leading slash from the account
  // root. Hence lib becomes /acme/tools/lib, but /docs becomes /acme/docs.
  b.include = {"lib", "/docs"};
  b.build = std::make_shared<checks::Build>(
      checks::Build{"../common", "Dockerfile", {}, Duration{0}});
  // Of these three paths one survives in the spec: the relative node_modules is left out and the
  // repeated /root/.npm is dropped.
  b.cache = {{"", {}, {"/root/.npm", "node_modules", "/root/.npm"}}};
  // X is also set in extra below with another value, to show which side wins.
  b.env = {{"X", "action"}, {"Y", "y"}};
  b.service_specs = {{"db", {"pg", {}, "", Duration{0}, ""}},
                     {"cache", {"redis", {}, "", Duration{0}, ""}}};
  Env extra = {{"X", "extra"}};
  // The slashes around the account are stripped, so the scope is plain acme.
  auto spec = BashToCheckSpec("/acme/", "/acme/tools", "tools/lint", "make",
                              5min, &b, &extra, true);
  EXPECT_EQ(spec.scope, "acme");
  EXPECT_EQ(spec.working_dir, "/acme/tools");
  // The context is resolved against the folder: ../common from /acme/tools is /acme/common, still
  // inside the account.
  EXPECT_EQ(spec.build->context_dir, "/acme/common");
  // The order is the automation's folder, then the build context, then the includes as written.
  EXPECT_EQ(spec.materialize_paths, (V{"/acme/tools", "/acme/common",
                                       "/acme/tools/lib", "/acme/docs"}));
  EXPECT_EQ(spec.cache, V{"/root/.npm"});
  // Variables passed by the caller override those of the action.
  EXPECT_EQ(spec.env->at("X"), "extra");
  ASSERT_EQ(spec.services.size(), 2u);
  // Services come out in name order, cache before db, although db is declared first.
  EXPECT_EQ(spec.services[0].name, "cache");

  // A leading slash means the account root here as well, so with repo_rooted this becomes
  // /acme/shared.
  b.working_dir = "/shared";
  b.build->context = ".";
  EXPECT_EQ(
      BashToCheckSpec("acme", "/acme/tools", "n", "r", 0s, &b, nullptr, true)
          .working_dir,
      "/acme/shared");
  auto off =
      BashToCheckSpec("acme", "/acme/tools", "n", "r", 0s, &b, nullptr, false);
  // Without repo_rooted the account segment is dropped from the same path.
  EXPECT_EQ(off.working_dir, "/shared");
  // The first path is the automation's folder and not the working directory, which is /shared at
  // this point.
  EXPECT_EQ(off.materialize_paths[0], "/tools");
  EXPECT_EQ(off.materialize_paths.size(), 3u);  // the context "." adds nothing
  // A folder that is the account itself leaves nothing once the account is dropped, and the result
  // must be a slash and not an empty string. A null action is allowed.
  EXPECT_EQ(
      BashToCheckSpec("acme", "/acme", "n", "r", 0s, nullptr, nullptr, false)
          .working_dir,
      "/");
  // The account is matched by whole segments: acmeco merely begins with the same letters, so its
  // path is left alone.
  EXPECT_EQ(BashToCheckSpec("acme", "/acmeco/x", "n", "r", 0s, nullptr, nullptr,
                            false)
                .working_dir,
            "/acmeco/x");
  // With neither an action nor extra variables the environment is absent, which differs from
  // present and empty.
  EXPECT_FALSE(
      BashToCheckSpec("acme", "/acme", "n", "r", 0s, nullptr, nullptr, false)
          .env.has_value());
}

// Serves files from a directory on disk and ignores the context and the tree id, so the resolver
// can run without real tree storage. It keeps a log of requests, which lets a test check the order
// of reads.
class DirReader : public TreeReader {
 public:
  explicit DirReader(std::filesystem::path root) : root_(std::move(root)) {}
  Result<std::string> ReadFile(const Context&, const std::string&,
                               const std::string& path) override {
    // Logged before anything can fail, so paths that turn out missing or locked are in the list
    // too.
    reads.push_back(path);
    // Stands in for a read failure that is not a missing file; the resolver must treat the two
    // differently.
    if (path.find("/locked/") != std::string::npos)
      return Fail("permission denied");
    // The leading slash has to go, because joining a directory with an absolute path would discard
    // the directory and read from the root of the machine.
    std::ifstream in(root_ / path.substr(1), std::ios::binary);
    // The resolver recognizes a folder without automations by this error kind.
    if (!in) return Fail(Error::Of(kErrTreeFileNotFound));
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  std::vector<std::string> reads;

 private:
  std::filesystem::path root_;
};

TEST(ResolveTest, ChangesetOnDisk) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "automations_XXXXXX").string();
  // The call replaces the X characters inside tmpl with the name it made, so tmpl must be writable
  // and is a usable path only afterwards.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  std::filesystem::path root = tmpl;
  auto write = [&](const std::string& rel, const std::string& text) {
    // Paths are given as the resolver asks for them, with a leading slash that is cut off before
    // joining.
    auto p = root / rel.substr(1);
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary and is closed at the end of the statement, so the text is on disk
    // before the resolver reads it.
    std::ofstream(p) << text;
  };
  // Only zeta and main should match here. The event of approved is neither creation nor update,
  // hook is not a bash action, and release is limited to another target than refs/global/main.
  write("/acme/.vornwell/automations.yaml", R"(version: 1
automations:
  zeta: {on: [changeset.created], action: {bash: {run: z}}}
  approved: {on: [changeset.approved], action: {bash: {run: z}}}
  hook: {on: [changeset.created], action: {worker: x.js}}
  release: {on: [changeset.updated], refs: [release], action: {bash: {run: z}}}
  main: {on: [changeset.updated], refs: [main], action: {bash: {run: z}}}
)");
  // The folder a tries the path rules: a pattern with an exclusion, a list of exclusions alone,
  // which matches whatever it does not exclude, and a pattern rooted at the account by its slash.
  // The last automation cannot be parsed and must not hide the other three.
  write("/acme/a/.vornwell/automations.yaml", R"(version: 1
automations:
  b: {on: [changeset.created], paths: ["src/**", "!src/gen/**"], action: {bash: {run: b}}}
  md: {on: [changeset.created], paths: ["!**/*.md"], action: {bash: {run: b, runs_on: gpu}}}
  rooted: {on: [changeset.created], paths: [/a/src/**], action: {bash: {run: b}}}
  unrunnable: {on: [changeset.created], action: {bash: {}}}
)");
  // Its mere presence gives bash actions of this folder a build, unless they name an image or
  // runner targets.
  write("/acme/a/.vornwell/Dockerfile", "FROM alpine\n");
  write("/acme/broken/.vornwell/automations.yaml",
        "version: 1\nautomations: [\n");
  DirReader reader(root);
  Context ctx;
  auto r = ResolveChangesetBash(ctx, reader, "", "/acme/", "refs/global/main",
                                {"/acme/a/src/x.c", "a\\README.md",
                                 "/acme/a/src/gen/y.c", "/acme/broken/f"});
  ASSERT_TRUE(r) << r.error().Text();
  V ids;
  for (const auto& m : r->matches) ids.push_back(m.id);
  // An id is the folder below the account plus the name, so root automations have no prefix. b
  // fires because of x.c; the generated y.c alone would be excluded by its second pattern.
  EXPECT_EQ(ids, (V{"a/b", "a/md", "a/rooted", "main", "zeta"}));
  const auto& b = r->matches[0].automation.action.bash;
  ASSERT_NE(b->build, nullptr);
  // The path is relative to the automation's folder, not to the account.
  EXPECT_EQ(b->build->dockerfile, ".vornwell/Dockerfile");
  EXPECT_EQ(r->matches[1].automation.action.bash->build,
            nullptr);  // runner targets keep their own image
  // What does not parse is said, a whole file or one automation of it.
  ASSERT_EQ(r->broken.size(), 2u);
  EXPECT_EQ(r->broken[0].file, "/acme/a/.vornwell/automations.yaml");
  // One automation is named by its id, beside the error of its own.
  EXPECT_EQ(r->broken[0].automation, "a/unrunnable");
  // The message is bare here, without the "automation unrunnable: " that ParsePartial puts in
  // front, because the id already names the culprit.
  EXPECT_EQ(r->broken[0].error, "action.bash requires run or script");
  EXPECT_EQ(r->broken[1].file, "/acme/broken/.vornwell/automations.yaml");
  EXPECT_EQ(r->broken[1].automation, "");
  // Compares only the beginning, so the test does not depend on the line number or the parser's
  // wording after it.
  EXPECT_TRUE(
      r->broken[1].error.starts_with("parse automations yaml: yaml: line"))
      << r->broken[1].error;
  // The account's own file is read first, before those of deeper folders.
  EXPECT_EQ(reader.reads[0], "/acme/.vornwell/automations.yaml");

  auto md_only = ResolveChangesetBash(
      ctx, reader, "", "acme", "refs/global/main", {"/acme/a/README.md"});
  ASSERT_TRUE(md_only);
  ids.clear();
  for (const auto& m : md_only->matches) ids.push_back(m.id);
  // README.md is excluded by md and lies outside src, so nothing in the folder a fires. The root
  // automations have no path patterns and match any change.
  EXPECT_EQ(ids, (V{"main", "zeta"}));

  auto locked = ResolveChangesetBash(ctx, reader, "", "acme",
                                     "refs/global/main", {"/acme/locked/x"});
  // A file that cannot be read fails the whole call, unlike one that is missing or does not parse.
  // Carrying on would leave out checks that nobody could then report.
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().Text(),
            "read /acme/locked/.vornwell/automations.yaml: permission denied");
  // The spine lists the folders from the account down to the parent of the path, outermost first;
  // the last segment is taken as the file.
  EXPECT_EQ(FolderSpine("/acme", "/acme/a/b/c.txt"),
            (V{"/acme", "/acme/a", "/acme/a/b"}));
  // For the account root itself there is no parent to take, so the root is its own spine.
  EXPECT_EQ(FolderSpine("/acme", "/acme"), V{"/acme"});
  // A path outside the account has no folders in it.
  EXPECT_TRUE(FolderSpine("/acme", "/a/y.go").empty());
  std::filesystem::remove_all(root);
}

TEST(ModelTest, SmallReaders) {
  // Refused are names of a single label, IP addresses in either notation, endings for private
  // networks and the empty string.
  for (const char* bad : {"localhost", "10.0.0.1", "[::1]", "intranet",
                          "db.internal", "a.local", "x.localhost", ""}) {
    EXPECT_FALSE(ValidNetworkHostPattern(bad)) << bad;
  }
  for (const char* good : {"api.example.com", "*.example.com", "a-b.c0.io"})
    EXPECT_TRUE(ValidNetworkHostPattern(good)) << good;
  // Days are an extra unit that works only on its own, with a whole duration of nothing else,
  // whereas hours and minutes may be combined.
  EXPECT_EQ(*ParseDuration("2d"), 48h);
  EXPECT_EQ(*ParseDuration(" 90s "), 90s);
  EXPECT_EQ(*ParseDuration("1h30m"), 90min);
  EXPECT_EQ(ParseDuration("1d12h").error().Text(),
            "invalid duration \"1d12h\"");
  // A number of days too large to hold is refused like malformed text and does not wrap around.
  EXPECT_EQ(ParseDuration("99999999d").error().Text(),
            "invalid duration \"99999999d\"");
  EXPECT_TRUE(ParseHTTP("${{ vars.HOOK }}", {}, "", false, {}));
  // Comparison ignores case, and the wildcard spans the two labels a.b.
  EXPECT_TRUE(HostCoveredBy("A.B.Corp.Test", {"*.corp.test"}));
  // A wider wildcard is not covered by a narrower one; the next line shows that an identical one
  // is.
  EXPECT_FALSE(HostCoveredBy("*.corp.test", {"*.api.corp.test"}));
  EXPECT_TRUE(HostCoveredBy("*.corp.test", {"*.corp.test"}));
  // A is bound to X and replaced, and its reference is rewritten with spaces inside the braces. B
  // has no binding and passes through unchanged.
  EXPECT_EQ(RemapSecretRefs("${{secrets.A}} ${{ secrets.B }}", {{"A", "X"}}),
            "${{ secrets.X }} ${{ secrets.B }}");
}

}  // namespace
}  // namespace vn::automations
