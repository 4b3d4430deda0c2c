%{
// nasParse.y: the LALR(1) grammar of the ZEL notation and its entry parseWords. The actions
// only call the node makers of parse_nodes.cpp; the one piece of logic of its own is the
// merging of a section with the sections before it (mergeSection). Failures found here
// either end the parse with a syntax-error report or raise the failure to the driver.
#include "notation/notation.h"
#include "core/error_report.h"

#include <cstdio>

// At most 150 parser states deep; a deeper parse ends with "yacc stack overflow". Bison
// reports exhaustion when it stores the state at index YYMAXDEPTH-1, hence the one extra.
// With the initial depth equal to the maximum the stack never moves to the heap, so an
// exception thrown from an action leaves nothing behind.
#define YYMAXDEPTH 151
#define YYINITDEPTH 151

// The grammar's lists (sections, subscripts, progressions) are built newest first, so that
// each addition is one step however long the list; the rule that completes a list puts it
// in written order.
static PN* pushNode(PN* list, PN* item);
static PN* mergeSection(PN* list, PN* section);
static PN* checkWaitingFiles(PN* list);
static void yyerror(PN** result, const char* message);
%}

%code requires {
#include "zellib.h"
}

%define parse.error simple
%parse-param {PN** result}
// Ten shift/reduce conflicts, all from one source: the progressions of an ap_list follow
// each other with nothing between them, so a ':' or a bound after a range could either go on
// with that range or open the next progression. In the state after a lone ':' (four
// conflicts: UINT, NEGINT, '~', '@') and after "bound ':'" (the same four) a bound that
// follows is that range's upper end; after a complete range (one) a ':' begins its stride;
// after a bound (one) a ':' continues its range. Bison's default, shift, takes the longest
// progression each time, which is how the notation reads: "1:5" is one range, "1:5:2" one
// progression with stride 2, and a new progression starts only where the current one cannot
// go on (as in "(1:2)(5:7)").
%expect 10

%union {
    char* text;
    long ival;
    double dval;
    PN* node;
}

%token <text> NAME 257 FILENAME 258 UNITS 259
%token <ival> UINT 260 NEGINT 261 LE 262 GE 263
%token <dval> REAL 265
%token <text> GROUP 266
%token <text> DATE 270

%type <node> sections section var_spec var_ref var_ident ident subscripts dim_list dim_sub
%type <node> ap_list ap range bound term
%type <ival> integer relop close
%type <dval> value
%type <text> name units groups

%%

spec
    : sections                          { *result = $1 ? reverseNodes(checkWaitingFiles($1)) : newPNnas(nullptr, nullptr, nullptr); }
    ;

sections
    : %empty                            { $$ = nullptr; }
    | sections section                  { $$ = mergeSection($1, $2); }
    ;

section
    : end                               { $$ = nullptr; }
    | FILENAME end                      { $$ = newPNnas($1, nullptr, nullptr); }
    | var_spec end                      { $$ = $1; }
    | FILENAME var_spec end             { $2->name = $1; $$ = $2; }
    | var_spec FILENAME end             { $1->name = $2; $$ = $1; }
    ;

end
    : ';'
    ;

var_spec
    : var_ref                           { $$ = newPNnas(nullptr, $1, nullptr); }
    | var_ref subscripts                { $$ = newPNnas(nullptr, $1, $2); }
    ;

var_ref
    : var_ident
    | ':' ident                         { $$ = newPNatt(nullptr, $2); }
    | var_ident ':' ident               { $$ = newPNatt($1, $3); }
    | groups ':' ident                  { $$ = newPNatt(newPNname(groupPath($1, nullptr)), $3); }
    ;

var_ident
    : ident
    | groups name                       { $$ = newPNname(groupPath($1, $2)); }
    ;

groups
    : GROUP
    | groups GROUP                      { $$ = groupPath($1, $2); }
    ;

ident
    : name                              { $$ = newPNname($1); }
    | integer                           { $$ = newPNnum($1); }
    ;

subscripts
    : open dim_list close               { $$ = $3 == ')' ? $2 : reverseNodes($2); }
    ;

dim_list
    : dim_sub
    | dim_list ',' dim_sub              { $$ = pushNode($1, $3); }
    ;

dim_sub
    : %empty                            { $$ = newPNdim(nullptr, nullptr); }
    | '='                               { $$ = newPNdim(nullptr, nullptr); }
    | name                              { $$ = newPNdim(newPNname($1), nullptr); }
    | ap_list                           { $$ = newPNdim(nullptr, reverseNodes($1)); }
    | '=' ap_list                       { $$ = newPNdim(nullptr, reverseNodes($2)); }
    | name '='                          { $$ = newPNdim(newPNname($1), nullptr); }
    | name '=' ap_list                  { $$ = newPNdim(newPNname($1), reverseNodes($3)); }
    | integer '='                       { $$ = newPNdim(newPNnum($1), nullptr); }
    | integer '=' ap_list               { $$ = newPNdim(newPNnum($1), reverseNodes($3)); }
    ;

ap_list
    : ap
    | '(' ap_list ')'                   { $$ = $2; }
    | ap_list ap                        { $$ = pushNode($1, $2); }
    | ap_list '(' ap ')'                { $$ = pushNode($1, $3); }
    ;

ap
    : range                             { $$ = newPNap($1->from, $1->To, 1); }
    | range ':' integer                 { $$ = newPNap($1->from, $1->To, $3); }
    ;

range
    : ':'                               { $$ = newPNrange(nullptr, nullptr); }
    | bound                             { $$ = newPNrange($1, $1); }
    | ':' bound                         { $$ = newPNrange(nullptr, $2); }
    | bound ':'                         { $$ = newPNrange($1, nullptr); }
    | bound ':' bound                   { $$ = newPNrange($1, $3); }
    ;

bound
    : term                              { $$ = newPNindex($1, '+', 0); }
    | term '+' integer                  { $$ = newPNindex($1, '+', $3); }
    ;

term
    : integer                           { $$ = newPNindex(nullptr, 0, $1 - Pbase); }
    | '~' value                         { $$ = newPNcoord('~', $2, nullptr); }
    | '~' value units                   { $$ = newPNcoord('~', $2, $3); }
    | '@' name relop value              { $$ = newPNcoord($3, $4, nullptr); }
    | '@' name relop value units        { $$ = newPNcoord($3, $4, $5); }
    | '@' relop value                   { $$ = newPNcoord($2, $3, nullptr); }
    | '@' relop value units             { $$ = newPNcoord($2, $3, $4); }
    | '@' value                         { $$ = newPNcoord('@', $2, nullptr); }
    | '@' value units                   { $$ = newPNcoord('@', $2, $3); }
    | '~' DATE                          { $$ = newPNdate('~', $2); }
    | '@' name relop DATE               { $$ = newPNdate($3, $4); }
    | '@' relop DATE                    { $$ = newPNdate($2, $3); }
    ;

value
    : integer                           { $$ = static_cast<double>($1); }
    | REAL
    ;

integer
    : UINT
    | NEGINT
    ;

name
    : NAME
    ;

units
    : UNITS
    ;

relop
    : '<'                               { $$ = '<'; }
    | '>'                               { $$ = '>'; }
    | LE                                { $$ = OPER_LE; }
    | GE                                { $$ = OPER_GE; }
    ;

open
    : '['                               { Pbase = 0; }
    | '('                               { Pbase = 1; }
    ;

close
    : ']'                               { $$ = ']'; }
    | ')'                               { $$ = ')'; }
    ;

%%

static PN* pushNode(PN* list, PN* item)
{
    item->next = list;
    return item;
}

// Merges section S (null for an empty one) into the list L of the sections before it,
// newest first (so L's last section is its head): an incomplete last section is completed
// by S when S supplies exactly what it lacks, a complete one lends S whatever S leaves out;
// anything else is an incompatible pair.
static PN* mergeSection(PN* list, PN* section)
{
    if (!list) return section;
    if (!section) return list;
    PN* last = list;
    // Files one after another wait for the variable that follows them (a.nc b.nc v), which
    // each of them then takes.
    if (last->name && !last->ref && section->name && !section->ref && !section->sub)
        return pushNode(list, section);
    if (last->name && !last->ref && section->ref && !section->name) {
        if (!last->next || last->next->ref || !last->next->name) {
            section->name = last->name;
            return section;
        }
        for (PN* waiting = last; waiting && waiting->name && !waiting->ref;
             waiting = waiting->next) {
            waiting->ref = section->ref;
            waiting->sub = section->sub;
        }
        return list;
    }
    if (last->ref && !last->name && section->name && !section->ref) {
        section->ref = last->ref;
        section->sub = last->sub;
        return section;
    }
    if (last->name && last->ref) {
        if (!section->name) section->name = last->name;
        if (!section->ref) {
            section->ref = last->ref;
            section->sub = last->sub;
        }
        return pushNode(list, section);
    }
    abortAt("yyparse: incompatible arguments", section);
}

// Files still waiting for a variable at the end of the words: a file alone is a section of
// its own, but of several files in a row the second has nothing to pair with.
static PN* checkWaitingFiles(PN* list)
{
    if (list->name && !list->ref && list->next && list->next->name && !list->next->ref)
        abortAt("yyparse: incompatible arguments", list);
    return list;
}

// Bison's own message is not used: parseWords reports once yyparse has said why it stopped.
static void yyerror(PN**, const char*) {}

// The syntax-error report: the message with the lookahead token, the argument word and a
// caret under the scanner's column. The ";" that ends each word was never typed: then the
// report says so, with the caret just after the word. A token whose scan read on into a
// later word is shown in its own word, the caret under its start.
static void reportSyntaxError(const char* message)
{
    if (!(ncopts & NC_VERBOSE)) return;
    int token = yychar == YYEMPTY ? -1 : yychar;
    int word = Pword, column = Pcolumn;
    if (token > 0) {
        int tokenWord, tokenColumn;
        lastTokenStart(&tokenWord, &tokenColumn);
        const bool wordEnd = token == ';' && tokenWord < Pargc &&
                             Pargv[tokenWord][tokenColumn] == '\0';
        if (wordEnd || tokenWord != Pword) {
            word = tokenWord;
            column = tokenColumn;
        }
        if (wordEnd) {
            fprintf(stderr, "%s at the end of the word\n%s\n%*s\n", message,
                    argumentWord(word), column + 1, "^");
            fflush(stderr);
            return;
        }
    }
    fprintf(stderr, "%s; yychar=%d", message, token);
    if (token >= 32 && token <= 127) fprintf(stderr, " %c", token);
    fprintf(stderr, "\n%s\n%*s\n", argumentWord(word), column + 1, "^");
    fflush(stderr);
}

PN* parseWords(int count, char** words)
{
    static char emptyWord[] = "";
    static char* noWords[] = {emptyWord};
    if (count == 0) {
        count = 1;
        words = noWords;
    } else if (!words[0]) {
        parseFailure(__LINE__, "Assertion failed: *argv");
    }
    Pargv = words;
    Pargc = count;
    Pword = 0;
    Pcolumn = -1;
    Pstop = false;
    Pbase = 0;
    restartScanner();

    PN* first = nullptr;
    int status = yyparse(&first);
    if (status == 0) return first;
    reportSyntaxError(status == 2 ? "yacc stack overflow" : "syntax error");
    library_rule();
    return nullptr;
}
