// What the README says of zorvex-cli find, held against the program: the escapes of a
// row, the NUL of -0, and the exit statuses.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliProcess.h"
#include "tests/cli/ProcessWatch.h"
#include "tests/search/TempTree.h"

namespace zorvex {
namespace {

// The section of the README that documents `zorvex-cli find`.
std::string FindSection() {
  std::ifstream in(ZORVEX_README_PATH);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::size_t start = text.find("## zorvex-cli find");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find("\n## ", start + 1) - start);
}

// The rows of the Markdown table under the header line `header`: each row's cells, trimmed.
std::vector<std::vector<std::string>> Table(const std::string& section, const std::string& header) {
  std::vector<std::vector<std::string>> rows;
  const std::size_t at = section.find(header + "\n|---");
  if (at == std::string::npos) return rows;
  std::istringstream in(section.substr(at));
  std::string line;
  std::getline(in, line), std::getline(in, line);  // the header and the rule
  while (std::getline(in, line) && line.starts_with("|")) {
    std::vector<std::string> cells;
    for (std::size_t from = 1, bar; (bar = line.find(" |", from)) != std::string::npos; from = bar + 2) {
      std::string cell = line.substr(from, bar - from);
      cell.erase(0, cell.find_first_not_of(' '));
      cells.push_back(cell);
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(Readme, TheEscapesOfARowAreThoseFindWrites) {
  const auto escapes = Table(FindSection(), "| byte in a name or folder | written as |");
  ASSERT_EQ(escapes.size(), 4u);
  const std::map<std::string, char> bytes{{"backslash", '\\'}, {"tab", '\t'}, {"newline", '\n'}, {"carriage return", '\r'}};
  TTempTree tree;
  for (const auto& row : escapes) {
    SCOPED_TRACE(row[0]);
    ASSERT_EQ(bytes.count(row[0]), 1u);
    ASSERT_TRUE(row[1].size() > 2 && row[1].front() == '`' && row[1].back() == '`');
    const std::string written = row[1].substr(1, row[1].size() - 2);
    tree.AddFile("src/a" + std::string(1, bytes.at(row[0])) + "b.txt");
    for (const bool nul : {false, true}) {
      std::vector<std::string> args{"find", "-m", "a*", tree.Path("src")};
      if (nul) args.push_back("-0");
      const test::TCliRun run = test::RunCli(args);
      ASSERT_EQ(run.Status, 0);
      EXPECT_EQ(run.Out.substr(0, run.Out.find('\t')), "a" + written + "b.txt");
      EXPECT_EQ(run.Out.back(), nul ? '\0' : '\n');
      EXPECT_EQ(run.Out.find(nul ? '\n' : '\0'), std::string::npos);
    }
    tree.Remove("src");
  }
}

TEST(Readme, TheExitStatusesAreThoseFindGives) {
  std::map<int, std::string> documented;
  for (const auto& row : Table(FindSection(), "| status | when |")) documented[std::stoi(row.at(0))] = row.at(1);

  TTempTree tree;
  tree.AddFile("A/match.txt", "needle");
  tree.AddFile("B/huge.txt");
  const bool sparse = truncate(tree.Path("B/huge.txt").c_str(), 1LL << 40) == 0;
  struct TSeen {
    int status;
    std::string documentedAs;  // a phrase the README's row for the status holds
  };
  std::vector<TSeen> seen;
  seen.push_back({test::RunCli({"find", tree.Path("A")}).Status, "ran to its end"});
  seen.push_back({test::RunCli({"find", tree.Path("A"), tree.Path("missing")}).Status, "cannot be read"});
  seen.push_back({test::RunCli({"find", "--min-size", "-3"}).Status, "usage error"});
  seen.push_back({test::RunCli({"find", ""}).Status, "empty location"});
  {
    // Standard output on /dev/full; stderr says why.
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/full", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(98);
      execl(ZORVEX_CLI_PATH, ZORVEX_CLI_PATH, "find", tree.Path("A").c_str(), nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    seen.push_back({WEXITSTATUS(status), "write error"});
  }
  if (sparse) {
    test::TCliProcess process({"find", "-p", "needle", tree.Path("A"), tree.Path("B")});
    // Stopped inside the terabyte it would take hours to read.
    EXPECT_TRUE(test::WaitUntilOpen(process.Pid(), "/B/huge.txt"));
    process.Signal(SIGINT);
    ASSERT_TRUE(test::EndsInTime(process.Pid()));
    const test::TCliRun run = process.Finish();
    EXPECT_NE(run.Err.find("Search cancelled - "), std::string::npos);
    seen.push_back({run.Status, "Search cancelled - "});
  }
  std::set<int> statuses;
  for (const TSeen& s : seen) {
    SCOPED_TRACE(s.documentedAs);
    statuses.insert(s.status);
    ASSERT_EQ(documented.count(s.status), 1u) << s.status;
    EXPECT_NE(documented[s.status].find(s.documentedAs), std::string::npos) << documented[s.status];
  }
  // Each documented status is one the program gives (the ones not shown here, 1 for an
  // error or too few file handles, are shown by the tests of failures).
  for (const auto& [status, when] : documented) EXPECT_EQ(statuses.count(status), 1u) << status;
}

}  // namespace
}  // namespace zorvex
