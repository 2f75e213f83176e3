// The operator's installation: cmake --install puts the programs, the configuration, the guide and
// the systemd unit where an operator looks for them, and the unit starts the installed server.
#include <gtest/gtest.h>

#include "OperatorWorld.h"

namespace {

using operatortest::Outcome;
using testsupport::FileExists;
using testsupport::ReadFile;

Outcome Install(const std::string& prefix) {
    return operatortest::Run({"cmake", "--install", LAUNCHER_BINARY_DIR, "--prefix", prefix, "--component", "operator"});
}

TEST(Installation, PutsProgramsConfigurationGuideAndServiceInTheirUsualPlaces) {
    testsupport::TempDir prefix;
    const Outcome install = Install(prefix.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* file : {"bin/zentrel-update-server", "bin/zentrel-publish", "etc/zentrel/update-server.ini",
                             "share/doc/zentrel/operator.md", "share/doc/zentrel/examples/update-server.ini",
                             "share/doc/zentrel/examples/vsftpd.conf", "lib/systemd/system/zentrel-update-server.service"})
        EXPECT_TRUE(FileExists(prefix / file)) << file;
    EXPECT_FALSE(FileExists(prefix / "tools"));

    const std::string unit = ReadFile(prefix / "lib/systemd/system/zentrel-update-server.service");
    const std::string server = prefix / "bin/zentrel-update-server";
    const std::string config = prefix / "etc/zentrel/update-server.ini";
    for (const std::string& line : {"ExecStart=" + server + " " + config + "\n", std::string("DynamicUser=yes\n"),
                                    std::string("Restart=on-failure\n"), std::string("ExecReload=/bin/kill -HUP $MAINPID\n"),
                                    std::string("WantedBy=multi-user.target\n")})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;

    // The unit's command line, run as it stands but with --check, takes the installed configuration.
    const Outcome check = operatortest::Run({server, "--check", config});
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    // A configuration the operator has made their own survives the next installation.
    testsupport::WriteFile(config, ReadFile(config) + "\n; ours\n");
    ASSERT_EQ(Install(prefix.path()).status, 0);
    EXPECT_NE(ReadFile(config).find("; ours"), std::string::npos);

    if (FileExists("/usr/bin/systemd-analyze")) {
        const Outcome verify = operatortest::Run({"/usr/bin/systemd-analyze", "verify",
                                    prefix / "lib/systemd/system/zentrel-update-server.service"});
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    }
}

}  // namespace
