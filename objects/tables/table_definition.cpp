/*
 * Makes a table's samples from a definition text. The text is parsed into a generator index and
 * arguments, the generator fills a scratch content with no lock held, and the finished scratch is
 * exchanged into the record under its lock. A throw while parsing or generating therefore comes
 * before the record is touched. Remaking enters the same path after the parsing step, with a copy
 * of the arguments and generator index that the last install kept.
 */
#include "objects/tables/table_definition.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "objects/core/qel_error.h"
#include "objects/core/table_registry.h"
#include "objects/core/text.h"
#include "objects/tables/generator_support.h"
#include "objects/tables/sound_generators.h"
#include "platform/clock.h"

namespace tables {

namespace {

// In the order of the generator list: the first name that matches wins.
const char* const kNames[kGeneratorCount] = {
    "sample", "data", "random", "step", "lineseg", "expseg", "cubicseg", "spline", "polynomial",
    "window", "harm", "harm_phase", "periodic", "buzz", "concat", "empty", "hrtf",
};

// Pulls the loop points inside the new size and stamps the change; the
// caller holds the record's lock.
void takeContent(TableRecord& record, TableContent& scratch, std::vector<float>& oldData) {
    oldData.swap(record.data);
    record.data = std::move(scratch.data);
    record.sampleRate = scratch.sampleRate;
    const int32_t size = record.size();
    // The negated comparison also catches a NaN, which becomes 0. With size 8 a start of 7.5 stays
    // and 8 goes to 0. The loop end is compared without its fraction but stored with it: 7.9 stays
    // 7.9, while 14.7 becomes 7.
    if (!(record.loopStart < static_cast<float>(size))) record.loopStart = 0.0f;
    record.markChanged();
    // An empty table keeps its loop end at 0, not −1.
    if (!(std::trunc(record.loopEnd) < static_cast<float>(size))) record.loopEnd = static_cast<float>(size > 0 ? size - 1 : 0);
}

}  // namespace

ParsedDefinition parseDefinition(const char* definition) {
    // A null definition reads as an empty text and fails the word count below.
    std::string line(definition ? definition : "");
    bool quoted = false;
    for (char& ch : line) {
        if (ch == '"') quoted = !quoted;
        else if (ch == ',' && !quoted) ch = ' ';
    }
    // The count is tested before the name, so a lone "empty" is reported as having too few
    // parameters even though the name is known.
    if (text::words(line.c_str()).size() < 2) throw QelError("table: table needs at least 2 parameters.");

    ParsedDefinition result;
    for (int g = 0; g < kGeneratorCount; ++g) {
        const size_t length = std::strlen(kNames[g]);
        // The blank after the name keeps "harm" from taking "harm_phase 8", where the next
        // character is an underscore. The comparison starts at position 0, so a definition with a
        // leading blank matches nothing.
        if (line.compare(0, length, kNames[g]) == 0 && line.size() > length && line[length] == ' ') {
            result.generator = g;
            break;
        }
    }
    if (result.generator < 0) throw QelError("table: unknown table generator name.");

    const bool sample = result.generator == kSample;
    size_t at = std::strlen(kNames[result.generator]);
    while (true) {
        while (at < line.size() && line[at] == ' ') ++at;
        if (at >= line.size()) break;
        const size_t start = at;
        if (sample && line[at] == '"') {
            const size_t close = line.find('"', at + 1);
            // A quote that is not closed takes the rest of the line as one word.
            at = close == std::string::npos ? line.size() : close + 1;
        } else {
            while (at < line.size() && line[at] != ' ') ++at;
        }
        TableArg argument;
        const std::string word = line.substr(start, at - start);
        // Each word is read as a number even when it is a file name; which of value and text
        // counts is up to the generator.
        argument.value = text::readFloat(word.c_str());
        argument.text = sample ? line.substr(start) : word;
        result.arguments.push_back(std::move(argument));
    }
    return result;
}

void runGenerator(int generator, TableContent& scratch, const std::vector<TableArg>& arguments) {
    const gen::Args a(arguments);
    switch (generator) {
    case kData: gen::data(scratch, a); break;
    case kRandom: gen::random(scratch, a); break;
    case kStep: gen::step(scratch, a); break;
    case kLineseg: gen::lineseg(scratch, a); break;
    case kExpseg: gen::expseg(scratch, a); break;
    case kCubicseg: gen::cubicseg(scratch, a); break;
    case kSpline: gen::spline(scratch, a); break;
    case kPolynomial: gen::polynomial(scratch, a); break;
    case kWindow: gen::window(scratch, a); break;
    case kHarm: gen::harm(scratch, a); break;
    case kHarmPhase: gen::harmPhase(scratch, a); break;
    case kPeriodic: gen::periodic(scratch, a); break;
    case kBuzz: gen::buzz(scratch, a); break;
    case kConcat: gen::concat(scratch, a); break;
    case kEmpty: gen::empty(scratch, a); break;
    case kSample: gen::sample(scratch, arguments); break;
    case kHrtf: gen::hrtf(scratch, arguments); break;
    default: throw QelError("table: unknown table generator name.");
    }
}

void install(TableRecord& record, TableContent&& scratch, std::vector<TableArg>&& arguments, int generator) {
    // The old data and arguments are freed after the lock is given back, so
    // readers on the audio thread wait only for the exchange.
    std::vector<float> oldData;
    // Locals are destroyed in reverse order, so both old containers must stay declared above
    // `hold` to outlive it.
    std::vector<TableArg> oldArguments;
    std::lock_guard<std::recursive_mutex> hold(record.lock);
    takeContent(record, scratch, oldData);
    oldArguments.swap(record.arguments);
    record.arguments = std::move(arguments);
    // Set under the same lock as the arguments, so that a copy taken for a remake cannot pair one
    // definition's arguments with another's generator.
    record.generator = generator;
}

void installContent(TableRecord& record, TableContent&& scratch) {
    std::vector<float> oldData;
    std::lock_guard<std::recursive_mutex> hold(record.lock);
    takeContent(record, scratch, oldData);
}

void define(TableRecord& record, const char* definition, std::span<const float> concatTables) {
    ParsedDefinition parsed = parseDefinition(definition);
    if (parsed.generator == kConcat) {
        // The size stays; the tables of the connected inputs follow it.
        parsed.arguments.resize(1);
        // For "concat 6 99 98" with two connected tables the arguments become 6, first handle,
        // second handle.
        for (float handle : concatTables) {
            TableArg table;
            table.table = handle;
            parsed.arguments.push_back(table);
        }
    }
    TableContent scratch;
    {
        std::lock_guard<std::recursive_mutex> hold(record.lock);
        scratch.sampleRate = record.sampleRate;
    }
    // Runs without the record's lock, so a long calculation does not keep readers waiting.
    runGenerator(parsed.generator, scratch, parsed.arguments);
    install(record, std::move(scratch), std::move(parsed.arguments), parsed.generator);
}

namespace {

// A private copy of what a remake needs, so the generator can run after the lock is released.
struct KeptDefinition {
    int generator = -1;
    std::vector<TableArg> arguments;
    TableContent scratch;
};

KeptDefinition keptDefinition(TableRecord& record) {
    KeptDefinition kept;
    std::lock_guard<std::recursive_mutex> hold(record.lock);
    kept.generator = record.generator;
    kept.arguments = record.arguments;
    kept.scratch.sampleRate = record.sampleRate;
    return kept;
}

}  // namespace

void remake(TableRecord& record) {
    KeptDefinition kept = keptDefinition(record);
    if (kept.generator < 0) return;
    runGenerator(kept.generator, kept.scratch, kept.arguments);
    // The copied arguments are not written back, so an argument changed while the generator ran is
    // not overwritten.
    installContent(record, std::move(kept.scratch));
}

void remake(float handle) {
    KeptDefinition kept;
    {
        TableRegistry::Pin table(handle);
        if (!table) return;
        kept = keptDefinition(*table.get());
    }
    if (kept.generator < 0) return;
    runGenerator(kept.generator, kept.scratch, kept.arguments);
    // The handle is looked up afresh because the table may have been removed during the run; the
    // result is then dropped.
    TableRegistry::Pin table(handle);
    if (table) installContent(*table.get(), std::move(kept.scratch));
}

}  // namespace tables
