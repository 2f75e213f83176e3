// zentrel-publish: the operator's tool that makes signed updates (keygen, patch, sign, list).
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "LauncherFileList.h"
#include "OutputFiles.h"
#include "PatchArchive.h"
#include "PublishError.h"
#include "SecretKeyFile.h"
#include "patch/UpdateSignature.h"

namespace {

namespace fs = std::filesystem;
using publish::PublishError;

// The usage text goes to standard error both when parsing fails and when a command handler returns
// 2.
constexpr const char* kUsage =
    "usage:\n"
    "  zentrel-publish keygen --key KEYFILE\n"
    "      makes the secret key (KEYFILE, owner-only) and prints the public key for the players'\n"
    "      Server.ini ([Update] PublicKey=...); run once, keep KEYFILE safe\n"
    "  zentrel-publish patch --key KEYFILE [--prefix NAME] OLD NEW VERSION OUTDIR\n"
    "      writes OUTDIR/NAME<VERSION>.zip (NAME: Ardenhold) with the files of the game tree NEW that\n"
    "      are new or changed against OLD, and its signature beside it\n"
    "  zentrel-publish sign --key KEYFILE [--name NAME] ARCHIVE...\n"
    "      writes ARCHIVE.sig beside each archive, signed under its file name (or NAME, for one archive)\n"
    "  zentrel-publish list --key KEYFILE [--name LISTPATH] FOLDER OUT\n"
    "      writes the launcher-file list of the files under FOLDER to OUT (the web server's\n"
    "      LISTPATH/launcher.list), and OUT.sig signed as LISTPATH/launcher.list; LISTPATH is the list\n"
    "      path the update server announces (default: the name of OUT's folder)\n";

struct Arguments {
    std::string command;
    std::optional<std::string> key;
    std::optional<std::string> name;
    std::optional<std::string> prefix;
    std::vector<std::string> positional;
};

// Options may stand anywhere after the command, as "--opt VALUE" or "--opt=VALUE"; "--" ends them.
std::optional<Arguments> ParseArguments(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Arguments arguments;
    arguments.command = argv[1];
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        // A word not starting with two dashes, or any word after "--", is positional; a
        // single-dash word such as "-k" is positional too.
        if (optionsEnded || word.rfind("--", 0) != 0) {
            arguments.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        const auto equals = word.find('=');
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
            word.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return std::nullopt;
        }
        std::optional<std::string>* slot = word == "--key"      ? &arguments.key
                                           : word == "--name"   ? &arguments.name
                                           : word == "--prefix" ? &arguments.prefix
                                                                : nullptr;
        // An unknown option, or one given twice, rejects the whole line: "--key=a --key=b" returns
        // nothing rather than keeping either value.
        if (!slot || *slot) return std::nullopt;
        *slot = value;
    }
    return arguments;
}

void Warn(const std::string& text) { std::cerr << "warning: " << text << "\n"; }

// Loads the secret key and passes on the file's permission warning. It also prints the matching
// public key, so the operator can compare it with the one in the players' Server.ini.
launcher::SigningKey LoadKey(const std::string& path) {
    std::string warning;
    auto key = publish::LoadSecretKeyFile(path, warning);
    if (!warning.empty()) Warn(warning);
    std::cout << "signing with the key whose public key is " << launcher::FormatPublicKey(key.publicKey()) << "\n";
    return key;
}

// Signs the file at path under signedName, which need not be the file's own name, and replaces any
// existing signature file. An empty result from SignFile is reported as an unreadable file.
void WriteSignature(const launcher::SigningKey& key, const std::string& path, const std::string& signedName,
                    const std::string& signaturePath) {
    const auto signature = key.SignFile(path, signedName);
    if (!signature) throw PublishError(path + " cannot be read");
    publish::WriteReplacing(signaturePath, launcher::FormatSignature(*signature));
}

int Keygen(const Arguments& arguments) {
    // keygen takes only --key. CreateSecretKeyFile refuses an existing key file, so a second run
    // fails rather than losing the first key.
    if (!arguments.positional.empty() || arguments.name || arguments.prefix) return 2;
    const auto key = launcher::SigningKey::Generate();
    if (!key) throw PublishError("the system's random source cannot be used");
    publish::CreateSecretKeyFile(*arguments.key, *key);
    // The message goes to standard error and only the public key to standard output, so the output
    // can be captured as the key alone.
    std::cerr << "secret key written to " << *arguments.key
              << " (owner-only; keep it off the servers). Public key for the players' Server.ini, [Update] PublicKey=\n";
    std::cout << launcher::FormatPublicKey(key->publicKey()) << "\n";
    return 0;
}

int Sign(const Arguments& arguments) {
    if (arguments.positional.empty() || arguments.prefix) return 2;
    // One --name for several archives would sign them all under the same name, so it is refused.
    if (arguments.name && arguments.positional.size() != 1) {
        std::cerr << "zentrel-publish: --name names one archive only\n";
        return 2;
    }
    const auto key = LoadKey(*arguments.key);
    for (const auto& archive : arguments.positional) {
        const std::string name = arguments.name ? *arguments.name : fs::path(archive).filename().string();
        const std::string signature = launcher::SignatureFileName(archive);
        WriteSignature(key, archive, name, signature);
        std::cout << "signed " << archive << " as " << name << ": " << signature << "\n";
    }
    return 0;
}

int List(const Arguments& arguments) {
    if (arguments.positional.size() != 2 || arguments.prefix) return 2;
    const std::string& folder = arguments.positional[0];
    const std::string& out = arguments.positional[1];
    const std::string signature = launcher::SignatureFileName(out);
    // Without --name, the list path is the last folder of OUT's absolute path: OUT
    // "web/updates/launcher.list" gives "updates".
    const std::string listPath =
        arguments.name ? *arguments.name : fs::absolute(out).parent_path().filename().string();
    const std::string name = launcher::LauncherFileListName(listPath);
    // A different file name only draws a warning; the signature still covers the name launchers
    // fetch.
    if (fs::path(out).filename() != launcher::kLauncherFileListFile)
        Warn("launchers fetch the list as " + name + "; " + out + " is served under another name");
    const auto key = LoadKey(*arguments.key);
    // OUT, its signature and both temporary names are left out of the listing, since they may lie
    // inside FOLDER and would otherwise list themselves.
    const auto files = publish::ListLauncherFiles(
        folder, {out, signature, publish::TemporaryNameFor(out), publish::TemporaryNameFor(signature)});
    const std::string text = publish::FormatLauncherFileList(files);
    // The text is signed in memory before anything is written, so a signing failure leaves the old
    // list and signature as they were.
    const auto listSignature = key.SignText(text, name);
    if (!listSignature) throw PublishError("'" + name + "' cannot be signed as a name");
    publish::WriteReplacing(out, text);
    publish::WriteReplacing(signature, launcher::FormatSignature(*listSignature));
    std::cout << "listed " << files.size() << " file(s) of " << folder << " in " << out << ", signed as " << name
              << ": " << signature << "\n";
    return 0;
}

int Patch(const Arguments& arguments) {
    // patch takes exactly OLD, NEW, VERSION and OUTDIR and no --name; the archive's name comes
    // from the prefix and the version.
    if (arguments.positional.size() != 4 || arguments.name) return 2;
    const std::string& oldTree = arguments.positional[0];
    const std::string& newTree = arguments.positional[1];
    const std::string& versionText = arguments.positional[2];
    const std::string& outDir = arguments.positional[3];
    // Requiring one to four digits keeps std::stoi in range (0 to 9999) and rejects signs, spaces
    // and empty text.
    if (versionText.empty() || versionText.size() > 4 || versionText.find_first_not_of("0123456789") != std::string::npos)
        throw PublishError("'" + versionText + "' is not a version of one to four digits");
    const std::string name = publish::PatchArchiveName(arguments.prefix.value_or("Ardenhold"), std::stoi(versionText));
    std::error_code error;
    // The folder and the archive name are checked before the key is loaded and the trees are
    // compared, so these mistakes fail at once.
    if (!fs::is_directory(outDir, error)) throw PublishError(outDir + " is not a folder");
    const std::string archive = (fs::path(outDir) / name).string();
    // symlink_status makes a dangling link count as existing too, so a published archive is never
    // replaced here.
    if (fs::exists(fs::symlink_status(archive, error)))
        throw PublishError(archive + " exists already; remove it first to publish it again");
    const auto key = LoadKey(*arguments.key);

    const auto changes = publish::CompareTrees(oldTree, newTree);
    const std::string temporary = publish::TemporaryNameFor(archive);
    // The archive is built and signed under a temporary name, so it reaches its final name only
    // after it has been written and signed.
    publish::WritePatchArchive(newTree, changes.entries, temporary);
    const auto signature = key.SignFile(temporary, name);
    if (!signature) {
        ::unlink(temporary.c_str());
        throw PublishError(temporary + " cannot be read back");
    }
    publish::MoveIntoPlaceWithoutOverwriting(temporary, archive);
    const std::string signatureFile = launcher::SignatureFileName(archive);
    // The signature is written after the archive is in place, and it replaces any leftover
    // signature file of that name.
    publish::WriteReplacing(signatureFile, launcher::FormatSignature(*signature));

    std::size_t folders = 0;
    for (const auto& entry : changes.entries) folders += entry.back() == '/' ? 1 : 0;
    std::cout << "wrote " << archive << ": " << changes.entries.size() - folders << " file(s) added or changed, "
              << folders << " folder entr" << (folders == 1 ? "y" : "ies") << "\n";
    std::cout << "signed " << archive << " as " << name << ": " << signatureFile << "\n";
    if (changes.entries.empty()) Warn("no file was added or changed; the archive only moves players to the new version");
    // Files found only in OLD draw warnings, not errors: the archive is still published.
    if (!changes.deleted.empty()) {
        Warn(std::to_string(changes.deleted.size()) + " file(s) and folder(s) of " + oldTree + " are not in " +
             newTree + "; a patch archive cannot delete them, so they stay on the players' machines:");
        for (const auto& gone : changes.deleted) std::cerr << "  " << gone << "\n";
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto arguments = ParseArguments(argc, argv);
    // Anything that does not parse, or any command other than the four, prints the usage and exits
    // with 2.
    if (!arguments || (arguments->command != "keygen" && arguments->command != "patch" &&
                       arguments->command != "sign" && arguments->command != "list")) {
        std::cerr << kUsage;
        return 2;
    }
    // Every command needs --key, so it is checked once here, and the handlers dereference it
    // without checking again.
    if (!arguments->key) {
        std::cerr << "zentrel-publish " << arguments->command << ": --key KEYFILE is required\n" << kUsage;
        return 2;
    }
    try {
        // Status 2 from a handler means its arguments were wrong, so the usage follows; status 1
        // comes only from the failures caught below.
        int status = 2;
        if (arguments->command == "keygen") status = Keygen(*arguments);
        if (arguments->command == "patch") status = Patch(*arguments);
        if (arguments->command == "sign") status = Sign(*arguments);
        if (arguments->command == "list") status = List(*arguments);
        if (status == 2) std::cerr << kUsage;
        return status;
    } catch (const PublishError& failure) {
        std::cerr << "zentrel-publish " << arguments->command << ": " << failure.what() << "\n";
        return 1;
    } catch (const std::exception& failure) {
        std::cerr << "zentrel-publish " << arguments->command << ": " << failure.what() << "\n";
        return 1;
    }
}
