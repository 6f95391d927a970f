/*
 * Implements the catalog tool's command line. `run` guards `runChecked` against exceptions.
 * `runChecked` picks a command from a fixed table, parses its options against that table entry and
 * hands it to one handler per command. Each handler returns an Outcome whose error is either a
 * UsageError, reported with the command's synopsis and status 2, or a Failure, reported as a
 * single line with status 1. A help option anywhere before a `--` prints the full usage and
 * succeeds without parsing.
 */
#include "tools/catalog-tool/CatalogTool.h"

#include "WrenlingsCore/Catalog.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsCore/Version.h"
#include "tools/catalog-tool/IndexWriter.h"
#include "tools/catalog-tool/KeyFiles.h"
#include "tools/catalog-tool/PackDerivation.h"
#include "tools/catalog-tool/Signer.h"

#include <fmt/format.h>

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

namespace wrenlings::catalogtool {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view program = "wrenlings-catalog-tool";

// Parsing spec for one command: an option is accepted only if it is listed in valued or flags, and
// repeatable matters only for valued options, because parse consults it only there.
struct Command {
    std::string_view name;
    std::string_view synopsis;
    std::set<std::string, std::less<>> valued;     // options that take a value
    std::set<std::string, std::less<>> repeatable; // valued options that may be given more than once
    std::set<std::string, std::less<>> flags;      // options without a value
    std::size_t positional = 0;                    // exact number of operands
};

// Built once on first use; the first argument must match a name exactly, and only keygen and
// sign-package take an operand.
const std::vector<Command>& commands() {
    static const std::vector<Command> all{
        {"keygen", "keygen [--force | --keep] DIR", {}, {}, {"--force", "--keep"}, 1},
        {"derive",
         "derive --from PACK --id ID --version VERSION --out DIR [--name NAME] [--add-on]",
         {"--from", "--id", "--version", "--out", "--name"},
         {},
         {"--add-on"},
         0},
        {"index",
         "index --packs DIR --out FILE [--previous FILE] [--generated DATE] [--last ID]...",
         {"--packs", "--out", "--previous", "--generated", "--last"},
         {"--last"},
         {},
         0},
        {"sign", "sign --key KEY --in FILE --out FILE", {"--key", "--in", "--out"}, {}, {}, 0},
        {"sign-package", "sign-package --key KEY FILE", {"--key"}, {}, {}, 1},
    };
    return all;
}

// Parsed options: values keeps every occurrence in order, but value returns only the first, so
// repeatable options such as --last are read through values directly.
struct Arguments {
    std::map<std::string, std::vector<std::string>, std::less<>> values;
    std::set<std::string, std::less<>> flags;
    std::vector<std::string> operands;

    // Null when absent; parse never leaves an empty vector behind, so front is valid for every
    // option found.
    const std::string* value(std::string_view option) const {
        const auto found = values.find(option);
        return found == values.end() ? nullptr : &found->second.front();
    }
};

// A UsageError is reported with the synopsis and status 2; a Failure is a plain line with status
// 1.
struct UsageError {
    std::string message;
};

struct Failure {
    std::string message;
};

using Problem = std::variant<UsageError, Failure>;
using Outcome = std::expected<void, Problem>;

std::unexpected<Problem> usageError(std::string message) {
    return std::unexpected<Problem>(UsageError{std::move(message)});
}

std::unexpected<Problem> failure(std::string message) {
    return std::unexpected<Problem>(Failure{std::move(message)});
}

// Everything after `--`, every argument not starting with '-', and a lone '-' is an operand, and
// operands may sit between options. Long options take their value inline or as the next argument,
// so `--last a --last=b` gives {a, b}; a short option containing '=' is looked up whole and
// rejected as unknown.
std::expected<Arguments, std::string> parse(const Command& command, std::span<const std::string> arguments) {
    Arguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || !argument.starts_with("-") || argument == "-") {
            parsed.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string option = argument;
        std::optional<std::string> inlineValue;
        if (const auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            option = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        if (command.flags.contains(option)) {
            if (inlineValue)
                return std::unexpected(fmt::format("{} takes no value", option));
            if (!parsed.flags.insert(option).second)
                return std::unexpected(fmt::format("{} is given twice", option));
            continue;
        }
        if (!command.valued.contains(option))
            return std::unexpected(fmt::format("{} has no option {}", command.name, shown(option)));
        if (!inlineValue) {
            // A valued option at the end of the line has nothing to take.
            if (i + 1 == arguments.size())
                return std::unexpected(fmt::format("{} needs a value", option));
            // The next argument is taken even if it starts with '-', so `--name -x` sets the name
            // to -x.
            inlineValue = arguments[++i];
        }
        auto& values = parsed.values[option];
        // A second occurrence is refused unless the option is repeatable, so `--out a --out b`
        // fails while repeated --last values are all kept.
        if (!values.empty() && !command.repeatable.contains(option))
            return std::unexpected(fmt::format("{} is given twice", option));
        values.push_back(std::move(*inlineValue));
    }
    // The operand count must match exactly; when none are expected, the first stray operand is
    // quoted in the message.
    if (parsed.operands.size() != command.positional)
        return std::unexpected(
            command.positional == 0
                ? fmt::format("{} takes no operand, found {}", command.name, shown(parsed.operands.front()))
                : fmt::format("{} takes {} operand, found {}", command.name, command.positional,
                              parsed.operands.size()));
    return parsed;
}

std::expected<std::string, std::string> required(const Arguments& arguments, std::string_view option) {
    if (const auto* value = arguments.value(option))
        return *value;
    return std::unexpected(fmt::format("{} is required", option));
}

Result<Catalog> momentsCatalog(const Environment& environment) {
    auto catalog = Catalog::load(environment.moments);
    if (!catalog)
        return std::unexpected(fmt::format("the moments catalog could not be read: {}", catalog.error()));
    return catalog;
}

// --force selects the replace mode, --keep the keep mode and neither the create mode; only newly
// made keys are reported, each public key on its own line.
Outcome keygen(const Arguments& arguments, std::ostream& out) {
    const bool force = arguments.flags.contains("--force");
    const bool keep = arguments.flags.contains("--keep");
    if (force && keep)
        return usageError("--force and --keep exclude each other");
    const fs::path folder = arguments.operands.front();
    auto made = makeKeys(folder, force ? KeygenMode::force : keep ? KeygenMode::keep : KeygenMode::create);
    if (!made)
        return failure(made.error());
    // Kept keys are no news: the build runs this on every build.
    if (made->kept)
        return {};
    out << "made the key pairs in " << shown(folder) << "\n";
    for (const auto& [name, key] : made->publicKeys)
        out << name << ".pub " << key << "\n";
    return {};
}

Outcome deriveCommand(const Arguments& arguments, const Environment& environment, std::ostream& out) {
    Derivation derivation;
    // --id and --version are checked in this order, so when both are missing the message names
    // --id.
    for (const auto& [option, target] : {std::pair<std::string_view, std::string*>{"--id", &derivation.id},
                                         {"--version", &derivation.version}}) {
        auto value = required(arguments, option);
        if (!value)
            return usageError(value.error());
        *target = *value;
    }
    auto from = required(arguments, "--from");
    auto to = required(arguments, "--out");
    // Only one missing option is named per run, --from before --out.
    if (!from || !to)
        return usageError(!from ? from.error() : to.error());
    derivation.from = *from;
    derivation.out = *to;
    if (const auto* name = arguments.value("--name"))
        derivation.name = *name;
    derivation.addOn = arguments.flags.contains("--add-on");
    // The text checks run before the moments catalog is read, so bad input is a usage error and
    // costs no file access.
    if (!isPackID(derivation.id))
        return usageError(fmt::format("--id \"{}\" is not 1-40 of a-z, 0-9 and -", shown(derivation.id)));
    if (!isDottedVersion(derivation.version))
        return usageError(
            fmt::format("--version \"{}\" is not dotted numbers such as 1.0.2", shown(derivation.version)));
    if (derivation.name && (derivation.name->empty() || !isValidUtf8(*derivation.name)))
        return usageError("--name needs non-empty UTF-8 text");

    // Read only after every argument has passed; a read failure is a Failure with status 1.
    auto catalog = momentsCatalog(environment);
    if (!catalog)
        return failure(catalog.error());
    auto files = derive(derivation, *catalog);
    if (!files)
        return failure(files.error());
    // Joins the derived file names with ", ", for example three files a, b, c.
    std::string list;
    for (const auto& file : *files)
        list += (list.empty() ? "" : ", ") + file;
    out << "made " << shown(derivation.out) << ": " << list << "\n";
    return {};
}

Outcome indexCommand(const Arguments& arguments, const Environment& environment, std::ostream& out) {
    auto packs = required(arguments, "--packs");
    auto to = required(arguments, "--out");
    if (!packs || !to)
        return usageError(!packs ? packs.error() : to.error());
    IndexRequest request;
    request.packs = *packs;
    if (const auto* previous = arguments.value("--previous"))
        request.previous = *previous;
    // An unparsable --generated is a usage error; without the option, request.generated stays
    // unset and makeIndex also gets environment.now().
    if (const auto* generated = arguments.value("--generated")) {
        request.generated = parseInternetDate(*generated);
        if (!request.generated)
            return usageError(fmt::format(
                "--generated \"{}\" is not a date-time such as 2026-03-01T09:30:00Z", shown(*generated)));
    }
    // Every --last value must be a pack id; repeats collapse in the set.
    if (const auto found = arguments.values.find("--last"); found != arguments.values.end()) {
        for (const auto& id : found->second) {
            if (!isPackID(id))
                return usageError(fmt::format("--last \"{}\" is not a pack id", shown(id)));
            request.last.insert(id);
        }
    }

    auto catalog = momentsCatalog(environment);
    if (!catalog)
        return failure(catalog.error());
    auto document = makeIndex(request, *catalog, environment.now());
    if (!document)
        return failure(document.error());
    // The index file is written with mode 0644.
    if (auto wrote = writeFile(*to, document->bytes, 0644, true); !wrote)
        return failure(wrote.error());
    // Reports the pack count with the right plural (1 pack, 3 packs) and the generated time the
    // index actually carries.
    out << "wrote " << shown(fs::path(*to)) << ": " << document->packs
        << (document->packs == 1 ? " pack" : " packs") << ", generated "
        << formatInternetDate(document->generated) << "\n";
    return {};
}

Outcome signCommand(const Arguments& arguments, std::ostream& out) {
    auto keyFile = required(arguments, "--key");
    auto in = required(arguments, "--in");
    auto to = required(arguments, "--out");
    if (!keyFile || !in || !to)
        return usageError(!keyFile ? keyFile.error() : !in ? in.error() : to.error());
    std::error_code ec;
    // Catches the same file named twice, either as the same string or through equivalent; when
    // equivalent fails, for example because --out does not exist yet, it sets ec, returns false
    // and the paths count as different.
    if (*in == *to || fs::equivalent(*in, *to, ec))
        return usageError("--in and --out name the same file");
    // The key is read only after the arguments pass, so an unreadable or bad key file is a Failure
    // with status 1.
    auto key = readSecretKey(*keyFile);
    if (!key)
        return failure(key.error());
    if (auto signedIndex = signIndex(*in, *to, *key); !signedIndex)
        return failure(signedIndex.error());
    out << "wrote " << shown(fs::path(*to)) << "\n";
    return {};
}

Outcome signPackageCommand(const Arguments& arguments, std::ostream& out) {
    auto keyFile = required(arguments, "--key");
    if (!keyFile)
        return usageError(keyFile.error());
    auto key = readSecretKey(*keyFile);
    if (!key)
        return failure(key.error());
    // parse has already required exactly one operand for sign-package, so front exists.
    auto signature = signPackage(arguments.operands.front(), *key);
    if (!signature)
        return failure(signature.error());
    out << signature->attributes() << "\n";
    return {};
}

// Matches commands by name against the table; any name not matched above falls through to
// sign-package, the only remaining entry.
Outcome dispatch(const Command& command, const Arguments& arguments, const Environment& environment,
                 std::ostream& out) {
    if (command.name == "keygen")
        return keygen(arguments, out);
    if (command.name == "derive")
        return deriveCommand(arguments, environment, out);
    if (command.name == "index")
        return indexCommand(arguments, environment, out);
    if (command.name == "sign")
        return signCommand(arguments, out);
    return signPackageCommand(arguments, out);
}

bool isHelp(std::string_view argument) {
    return argument == "--help" || argument == "-h" || argument == "help";
}

// Always returns exitUsage; the synopsis line is added only when the command is known.
int reportUsage(std::ostream& err, std::string_view message, const Command* command) {
    err << program << ": " << shown(message) << "\n";
    if (command)
        err << "Usage: " << program << " " << command->synopsis << "\n";
    err << "Run '" << program << " --help' for every command.\n";
    return exitUsage;
}

int runChecked(std::span<const std::string> arguments, const Environment& environment, std::ostream& out,
               std::ostream& err) {
    if (arguments.empty())
        return reportUsage(err, "no command given", nullptr);
    // Help as the first argument is answered before any command lookup.
    if (isHelp(arguments.front())) {
        out << usage();
        return exitSuccess;
    }
    const Command* command = nullptr;
    for (const auto& candidate : commands())
        if (candidate.name == arguments.front())
            command = &candidate;
    if (!command)
        return reportUsage(err, fmt::format("unknown command {}", shown(arguments.front())), nullptr);
    const auto rest = arguments.subspan(1);
    // Help after the command counts anywhere before `--`, even in a value position, so `--name
    // --help` prints the usage instead of setting the name.
    for (const auto& argument : rest) {
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h") {
            out << usage();
            return exitSuccess;
        }
    }

    auto parsed = parse(*command, rest);
    if (!parsed)
        return reportUsage(err, parsed.error(), command);
    auto outcome = dispatch(*command, *parsed, environment, out);
    if (outcome)
        return exitSuccess;
    // A UsageError goes through reportUsage with the synopsis; any other error is a Failure.
    if (const auto* bad = std::get_if<UsageError>(&outcome.error()))
        return reportUsage(err, bad->message, command);
    err << program << ": " << shown(std::get<Failure>(outcome.error()).message) << "\n";
    return exitFailure;
}

} // namespace

std::string usage() {
    return fmt::format(
        R"(Usage: {0} COMMAND [OPTIONS]

Makes the keys of a Wrenlings deployment and builds and signs its character catalog.

  keygen [--force | --keep] DIR
      Makes two Ed25519 key pairs in DIR (created 0700): catalog.key and update.key, the secret
      keys (mode 0600, never printed), and catalog.pub and update.pub, the public keys a build
      trusts (-DWRENLINGS_CATALOG_PUBLIC_KEY=..., -DWRENLINGS_UPDATE_PUBLIC_KEY=...). Existing key
      files are replaced only with --force; with --keep a complete, valid set is left as it is.

  derive --from PACK --id ID --version VERSION --out DIR [--name NAME] [--add-on]
      Makes the catalog pack folder DIR from the pack folder PACK (such as resources/Packs/bolt):
      its pack.json with the new id, version and name (--add-on marks an add-on character), its
      atlas, and thumb.webp, the atlas's first cell. The catalog serves a pack at
      packs/ID/VERSION/, so DIR is usually CATALOG/packs/ID/VERSION; it must be new or empty.

  index --packs DIR --out FILE [--previous FILE] [--generated DATE] [--last ID]...
      Writes the catalog index for the packs in DIR, laid out as DIR/ID/VERSION/ (the newest
      version of each id is listed): every file with its size and SHA-256, each pack checked as
      the app checks it. "generated" is DATE (such as 2026-03-01T09:30:00Z) or now, and later than
      that of the --previous index. --last lists a character after the others in Browse.

  sign --key KEY --in FILE --out FILE
      Signs the exact bytes of the --in file and writes the signature (base64 and a line feed)
      to the --out file: index.json.sig for index.json.

  sign-package --key KEY FILE
      Prints the appcast enclosure attributes of the update package FILE:
      sparkle:edSignature="SIGNATURE" length="BYTES"

The exit status is 0 on success, 1 when the command failed (one line on standard error) and 2 on
bad usage.
)",
        program);
}

// Any exception from parsing, a command or the streams becomes one line and status 1, so no
// exception reaches the caller.
int run(std::span<const std::string> arguments, const Environment& environment, std::ostream& out,
        std::ostream& err) {
    try {
        return runChecked(arguments, environment, out, err);
    } catch (const std::exception& error) {
        err << program << ": " << shown(std::string_view(error.what())) << "\n";
    } catch (...) {
        err << program << ": an unexpected error occurred\n";
    }
    return exitFailure;
}

} // namespace wrenlings::catalogtool
