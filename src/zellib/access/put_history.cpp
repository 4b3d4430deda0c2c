// put_history.cpp: appends one line describing the command to a file's global "history".
// The attribute keeps 1000 spare zero bytes after its text whenever it has to grow, so that
// later lines usually overwrite it in place, in data mode, without rewriting the header.
// A history that is a string attribute (as Python tools write it) is appended to as one
// string, with no spare bytes. The caller owns the open file; put_var calls this after every
// successful write.
#include "access/put_history.h"

#include "core/text_routines.h"
#include "zellib.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

// The user's login name: LOGNAME, else, when it is unset or empty (cron, some containers),
// the name the system gives the user, so that a history line never reads "; ;".
static const char* loginName()
{
    const char* login = getenv("LOGNAME");
    if (login && *login) return login;
    const passwd* user = getpwuid(geteuid());
    return user && user->pw_name ? user->pw_name : "";
}

static const char* const kModule = "put_history";

// Bytes of zeros kept after the text when the attribute has to grow.
static const int kSpareBytes = 1000;

// The time stamp, login name and arguments of the new line, appended to text. The login name
// and the arguments come from outside: their control characters are written as escapes, so
// that a newline in them cannot start a line of its own.
static char* append_line(char* text, int history, char** argv)
{
    if (history > 0) {
        char stamp[50];
        time_t now = time(nullptr);
        strftime(stamp, sizeof stamp, "%d%b%Y %H%M", localtime(&now));
        text = str_cat(text, stamp);
        text = str_cat(text, "; ");
        text = str_cat(text, escaped_text(loginName()).c_str());
        text = str_cat(text, ";");
    }
    int words = history < 0 ? -history : history;
    for (int j = 0; j < words; j++) {
        text = str_cat(text, " ");
        text = str_cat(text, escaped_text(argv[j]).c_str());
    }
    return str_cat(text, "\n");
}

// Writes text as a string "history" of one element, in data mode when it fits, else through
// define mode: a history that another writer made a string stays one.
static void write_string_history(int ncid, const char* text)
{
    int written;
    {
        QuietCalls quiet;
        written = ncattput(ncid, NC_GLOBAL, "history", NC_STRING, 1, &text);
    }
    if (written == -1) {
        ncredef(ncid);
        ncattput(ncid, NC_GLOBAL, "history", NC_STRING, 1, &text);
    }
}

// The length of the char "history" that holds need bytes of text and zero, where it held
// length before: the same when the text fits, else with the spare bytes after it.
static long char_history_length(long need, long length)
{
    return length < need ? need + kSpareBytes : length;
}

// Writes text as the char "history" with its spare zero bytes after it.
static void write_char_history(int ncid, char* text, int length)
{
    long need = (long)strlen(text) + 1;
    long size = char_history_length(need, length);

    char* sized = (char*)realloc(text, size);
    if (!sized) fatal_error(__LINE__, kModule, "realloc error");
    text = sized;
    memset(text + need, 0, size - need);

    int written;
    {
        QuietCalls quiet;
        written = ncattput(ncid, NC_GLOBAL, "history", NC_CHAR, (int)size, text);
    }
    if (written == -1) {
        ncredef(ncid);
        ncattput(ncid, NC_GLOBAL, "history", NC_CHAR, (int)size, text);
    }
    free(text);
}

// Appends the command line to the "history" attribute of the file ncid, open for writing.
// history 0 writes nothing; > 0 writes the first history words of argv after a time stamp
// and LOGNAME; < 0 writes the first -history words alone. Always returns 0: a write that
// fails even in define mode is left to netCDF's own policy.
// The history text with the new line appended. str_cat appends at the first zero byte, which
// drops the old spare bytes. Other writers (NCO, CDO, Ferret) end their last entry without a
// newline: the new line starts its own.
static char* new_history_text(int history, char** argv, int ncid)
{
    char* text = get_str_att(ncid, NC_GLOBAL, "history");
    if (text && *text && text[strlen(text) - 1] != '\n') text = str_cat(text, "\n");
    return append_line(text, history, argv);
}

// The type and length of the file's "history": char of length 0 when it has none.
static void history_now(int ncid, nc_type* type, int* length)
{
    QuietCalls quiet;
    *type = NC_CHAR;
    if (ncattinq(ncid, NC_GLOBAL, "history", type, length) == -1) *length = 0;
}

long history_length_after(int history, char** argv, int ncid)
{
    nc_type type;
    int length;
    history_now(ncid, &type, &length);
    if (history == 0 || type != NC_CHAR) return length;
    char* text = new_history_text(history, argv, ncid);
    const long need = (long)strlen(text) + 1;
    free(text);
    return char_history_length(need, length);
}

int put_history(int history, char** argv, int ncid)
{
    if (history == 0) return 0;
    // A history that is no text is not the tools' to replace with one.
    nc_type stored = NC_CHAR;
    {
        QuietCalls quiet;
        if (nc_inq_atttype(ncid, NC_GLOBAL, "history", &stored) != NC_NOERR) stored = NC_CHAR;
    }
    if (stored != NC_CHAR && stored != NC_STRING)
        return fail(__LINE__, kModule, "put_history: attribute history is no text", 0);

    char* text = new_history_text(history, argv, ncid);
    nc_type type;
    int length;
    history_now(ncid, &type, &length);
    if (type == NC_STRING) {
        write_string_history(ncid, text);
        free(text);
    } else {
        write_char_history(ncid, text, length);
    }
    return 0;
}
