// weights_source.cpp: zelfold's -w weights from a list of numbers, from a ZEL
// section of a file, or from the input's latitude coordinate (coslat). A
// section's values are read whole in section order: a weight vector is as long
// as the slices it weights, far shorter than the input. Coordinates are
// recognised by CF's units and standard names.
#include "weights_source.h"

#include "latitude_weights.h"
#include "reductions.h"
#include "zellib_reading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

static const char* const kModule = "main";

namespace fold {
namespace {

[[noreturn]] void refuse(const std::string& message)
{
    fatal_error(__LINE__, kModule, ("main: " + message).c_str());
}

// True when the first character that is not blank could begin a number.
bool beginsLikeNumber(const char* text)
{
    while (is_white(*text)) ++text;
    return *text == '\0' || std::strchr("0123456789+-.", *text) != nullptr;
}

// Every value of the sections from list on, in section order, in their own
// units.
std::vector<double> sectionValues(nca* list)
{
    std::vector<double> values;
    for (const nca* section = list; section; section = section->next) {
        const std::vector<double> own = section_values(section, nullptr);
        values.insert(values.end(), own.begin(), own.end());
    }
    return values;
}

// The name a designator gives its variable, for messages.
std::string designatorText(const PN* ref)
{
    if (!ref) return "";
    if (ref->class_ == PNnum) return std::to_string(ref->ival);
    return ref->name ? ref->name : "";
}

// Stops the run when the section's variable is not in its file. A file that
// does not open is left to the resolution, which names it.
void requireVariable(PN* node)
{
    bool missing = false;
    {
        QuietCalls quiet;
        int ncid = -1;
        // A variable of a group is left to the resolution, which finds its group.
        const PN* ref = node->ref;
        if (ref && ref->class_ == PNname && std::strchr(ref->name, '/')) return;
        if (!node->name || nc_open(node->name, NC_NOWRITE, &ncid) != NC_NOERR) return;
        missing = node->ref && varID(ncid, node) < 0;
        nc_close(ncid);
    }
    // Reported once the quiet calls are over: a report within them would not be
    // printed.
    if (missing)
        refuse("weight variable " + designatorText(node->ref) + " not found in " + node->name);
}

// The variable that `measure: NAME` of the input's cell_measures names, "" for
// none.
std::string cellMeasure(const nca* input, const char* measure)
{
    QuietCalls quiet;
    int ncid = -1;
    if (nc_open(input->filename, NC_NOWRITE, &ncid) != NC_NOERR) return "";
    std::istringstream words(textAttributeOf(group_id(ncid, input), input->varid, "cell_measures"));
    nc_close(ncid);
    std::string word, name;
    while (words >> word)
        if (word == std::string(measure) + ":" && words >> name) return name;
    return "";
}

// The weights of a section: its words split at blanks, looked up in the first
// input file when they name none. Cell areas when the input's cell_measures
// names its variable.
WeightVector sectionWeights(const std::string& text, nca* input)
{
    std::istringstream split(text);
    std::vector<std::string> held;
    for (std::string word; split >> word;) held.push_back(word);
    std::vector<char*> words;
    for (std::string& word : held) words.push_back(word.data());
    PN* node = parseWordsQuietly(static_cast<int>(words.size()), words.data());
    if (node && !node->name) {
        words.insert(words.begin(), input->filename);
        node = parseWordsQuietly(static_cast<int>(words.size()), words.data());
    }
    if (!node) refuse("illegal -w option value: \"" + escaped_text(text) + "\" is no section");
    requireVariable(node);
    nca* weights = nasParse(static_cast<int>(words.size()), words.data());
    if (!weights) refuse("illegal -w option value: \"" + escaped_text(text) + "\" is no section");
    WeightVector w{sectionValues(weights), {}};
    if (w.values.empty())
        refuse("weight variable " + std::string(weights->varname) + " holds no values");
    if (std::any_of(w.values.begin(), w.values.end(), [](double v) { return isMissing(v); }))
        refuse("weight variable " + std::string(weights->varname) + " holds missing values");
    if (!std::all_of(w.values.begin(), w.values.end(), [](double v) { return std::isfinite(v); }))
        refuse("illegal -w option value: weights must be finite numbers");
    if (cellMeasure(input, "area") == weights->varname)
        for (const ncaDim* d = weights->dims; d; d = d->next) w.areaDims.emplace_back(d->name);
    return w;
}

}  // namespace

WeightOption readWeightOption(const char* text)
{
    WeightOption option;
    double* numbers = nullptr;
    const long count = str2vec(text, &numbers);
    if (count >= 1) {
        option.kind = WeightOption::Kind::Numbers;
        option.numbers.assign(numbers, numbers + count);
    }
    free(numbers);
    if (count >= 1) {
        if (!std::all_of(option.numbers.begin(), option.numbers.end(),
                         [](double w) { return std::isfinite(w); }))
            refuse("illegal -w option value: weights must be finite numbers");
        return option;
    }
    if (beginsLikeNumber(text)) refuse("illegal -w option value");
    std::istringstream words(text);
    std::string first, rest;
    words >> first;
    const bool coslat = first == "coslat" && !(words >> rest);
    option.kind = coslat ? WeightOption::Kind::Coslat : WeightOption::Kind::Section;
    option.text = text;
    return option;
}

WeightVector resolveWeights(const WeightOption& option, nca* input, int reduced)
{
    switch (option.kind) {
    case WeightOption::Kind::None: return {};
    case WeightOption::Kind::Numbers: return {option.numbers, {}};
    case WeightOption::Kind::Section: return sectionWeights(option.text, input);
    case WeightOption::Kind::Coslat: return latitudeWeights(input, reduced);
    }
    return {};
}

}  // namespace fold
