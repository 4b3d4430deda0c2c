// parse_nodes.cpp: the parse-node makers, the list operations on `next` links, and the
// two ways back to the parse driver's recovery point (abortAt and parseFailure).
// The grammar (nasParse.y) and the resolvers build trees with these; nothing is freed.
#include "core/error_report.h"
#include "core/text_routines.h"
#include "notation/notation.h"

#include <cstring>

static const char* const kModule = "nasParse";

int Pbase = 0;

// Position rule: just after a word end (Pcolumn -1) a node belongs to the last character of
// the word before; otherwise to the character the scanner saw last.
PN* newPN(int class_)
{
    if (class_ < PNnas || class_ > PNrange) parseFailure(__LINE__, "newPN: bad class");
    PN* node = static_cast<PN*>(calloc_or_exit(1, sizeof(PN), __LINE__, kModule));
    node->class_ = class_;
    if (Pcolumn == -1) {
        node->word = Pword - 1;
        node->column = (Pword - 1 >= 0 && Pword - 1 < Pargc && Pargv[Pword - 1])
                           ? static_cast<int>(strlen(Pargv[Pword - 1])) - 1
                           : -1;
    } else {
        node->word = Pword;
        node->column = Pcolumn;
    }
    return node;
}

PN* newPNnas(char* file, PN* ref, PN* dims)
{
    if (dims && dims->class_ != PNdim) parseFailure(__LINE__, "newPNnas: Bad dims->class");
    PN* node = newPN(PNnas);
    node->name = file;
    node->ref = ref;
    node->sub = dims;
    return node;
}

PN* newPNdim(PN* ref, PN* rhs)
{
    if (!rhs) rhs = newPNap(nullptr, nullptr, 1);
    if (rhs->class_ != PNap) parseFailure(__LINE__, "newPNdim: Bad rhs->class");
    PN* node = newPN(PNdim);
    node->ref = ref;
    node->sub = rhs;
    if (ref && ref->class_ == PNname) node->name = ref->name;
    return node;
}

PN* newPNap(PN* from, PN* To, long stride)
{
    if (stride == 0) parseFailure(__LINE__, "newPNap: stride is 0");
    if (!from) from = newPNindex(nullptr, 0, stride > 0 ? 0 : -1);
    if (!To) To = newPNindex(nullptr, 0, stride > 0 ? -1 : 0);
    if (from->class_ != PNindex) parseFailure(__LINE__, "newPNap: Bad from->class");
    if (To->class_ != PNindex) parseFailure(__LINE__, "newPNap: Bad To->class");
    PN* node = newPN(PNap);
    node->from = from;
    node->To = To;
    node->ival = stride;
    return node;
}

PN* newPNatt(PN* variable, PN* attribute)
{
    PN* node = newPN(PNatt);
    node->ref = variable;
    node->sub = attribute;
    return node;
}

PN* newPNname(char* text)
{
    PN* node = newPN(PNname);
    node->name = text;
    return node;
}

PN* newPNnum(long number)
{
    PN* node = newPN(PNnum);
    node->ival = number;
    return node;
}

PN* newPNindex(PN* sub, int oper, long ival)
{
    PN* node = newPN(PNindex);
    node->sub = sub;
    node->oper = oper;
    node->ival = ival;
    return node;
}

PN* newPNcoord(int oper, double value, char* units)
{
    PN* node = newPN(PNcoord);
    node->oper = oper;
    node->dval = value;
    node->name = units;
    return node;
}

PN* newPNdate(int oper, char* date)
{
    PN* node = newPN(PNcoord);
    node->oper = oper;
    node->date = date;
    return node;
}

PN* newPNrange(PN* from, PN* To)
{
    PN* node = newPN(PNrange);
    node->from = from;
    node->To = To;
    return node;
}

char* groupPath(char* groups, char* name)
{
    char* path = str_cat(str_cat(nullptr, groups), "/");
    return name ? str_cat(path, name) : path;
}

PN* lastNode(PN* list)
{
    if (!list) return nullptr;
    while (list->next) list = list->next;
    return list;
}

PN* appendNode(PN* list, PN* item)
{
    if (!list) return item;
    lastNode(list)->next = item;
    return list;
}

PN* reverseNodes(PN* list)
{
    PN* reversed = nullptr;
    while (list) {
        PN* rest = list->next;
        list->next = reversed;
        reversed = list;
        list = rest;
    }
    return reversed;
}

// The word at index `word` of the current parse, or "" when the position lies past the last
// word (possible only for nodes made after the whole input was read).
const char* argumentWord(int word)
{
    if (word >= 0 && word < Pargc && Pargv && Pargv[word]) return Pargv[word];
    return "";
}

void abortAt(const char* message, const PN* node)
{
    if (ncopts & NC_VERBOSE) {
        fprintf(stderr, "%s\n", message);
        if (node) fprintf(stderr, "%s\n%*s\n", argumentWord(node->word), node->column + 1, "^");
        fflush(stderr);
    }
    raise_failure(true);
}

void parseFailure(int line, const char* message)
{
    report_error(line, kModule, message);
    raise_failure(true);
}
