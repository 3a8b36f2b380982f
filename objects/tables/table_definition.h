// Making table content from a definition: the generators and the installing
// step shared by the `table` object and by objects that make a table again
// from changed arguments (`tabledit`).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "objects/core/table_record.h"

namespace tables {

// Generator indices, in the order of the generator list.
enum Generator {
    kSample = 0, kData, kRandom, kStep, kLineseg, kExpseg, kCubicseg, kSpline, kPolynomial,
    kWindow, kHarm, kHarmPhase, kPeriodic, kBuzz, kConcat, kEmpty, kHrtf, kGeneratorCount
};

// The largest table a generator makes (512 MiB of samples). Larger sizes fail
// with the generator's "not enough memory" text: on Linux a huge allocation
// may appear to succeed and only fail, fatally, when its pages are touched.
constexpr int32_t kMaxTableSize = 1 << 27;

// Runs generator `generator` on `scratch` (no data, size 0, the sample rate of the
// table being redefined) with the parsed arguments. Throws the generator's text;
// `scratch` may then hold partial results and is simply discarded.
void runGenerator(int generator, TableContent& scratch, const std::vector<TableArg>& arguments);

// Installs a generator's result under the record's lock: data, size and sample
// rate from `scratch`, loop points pulled inside the new size, lastChange = now,
// and the arguments and generator index kept for making the table again.
void install(TableRecord& record, TableContent&& scratch, std::vector<TableArg>&& arguments, int generator);

// The same without touching the kept arguments and generator (used when the
// content is made again from the kept arguments).
void installContent(TableRecord& record, TableContent&& scratch);

// A definition text taken apart: the generator and its arguments. Commas
// outside double quotes count as blanks and the generator's name must be
// followed by a blank. Each argument's text is its word, except for `sample`,
// where a word that begins with a double quote runs to the next one and the
// text runs on to the end of the definition (the file name is read from it).
// Throws the table object's texts for too few words or an unknown name.
struct ParsedDefinition {
    int generator = -1;
    std::vector<TableArg> arguments;
};
ParsedDefinition parseDefinition(const char* definition);

// Parses a definition text ("lineseg 512 0 0.5 1", commas allowed as blanks)
// and makes the record's content from it; `concatTables` are the handles of
// the connected table inputs, from input 0 up to the first empty one.
// Throws the texts of the table object and of the generators; on failure the
// record keeps its previous content.
void define(TableRecord& record, const char* definition, std::span<const float> concatTables);

// Makes the content again from the record's kept generator and arguments
// (after `tabledit` changed an argument). Throws like define(). A record that
// was never defined (generator -1) is left alone.
void remake(TableRecord& record);
// The same for the registered table `handle`, from a thread that may see it
// deleted meanwhile: the record is pinned only while its definition is read
// and while the result is installed. A table that is gone is left alone.
void remake(float handle);

}  // namespace tables
