// tree_text.h: a one-line text of a parse tree, so that a test case can state a whole tree
// in one string. Sections are "file var[dims]" joined by " ; " ("-" for a missing file or
// designator); a subscript is "lat=" or "#2=" (when it names its dimension) and its
// progressions "from:To:stride" joined by " "; a bound is "term+offset", a plain index its
// number, a coordinate term "~v", "@v", "@<v", "@>v", "@<=v" or "@>=v" with "{units}"
// (v a number, or the date as written).
#pragma once

#include "notation/notation.h"

#include <cstdio>
#include <string>

inline std::string nodeText(const PN* node);

inline std::string numberText(double value)
{
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

inline std::string coordText(const PN* node)
{
    std::string oper;
    switch (node->oper) {
    case '~': oper = "~"; break;
    case '@': oper = "@"; break;
    case '<': oper = "@<"; break;
    case '>': oper = "@>"; break;
    case OPER_LE: oper = "@<="; break;
    case OPER_GE: oper = "@>="; break;
    default: oper = "?" + std::to_string(node->oper) + "?"; break;
    }
    std::string text = oper + (node->date ? std::string(node->date) : numberText(node->dval));
    if (node->name) text += "{" + std::string(node->name) + "}";
    return text;
}

inline std::string designatorText(const PN* node)
{
    if (!node) return "-";
    switch (node->class_) {
    case PNname: return node->name;
    case PNnum: return "#" + std::to_string(node->ival);
    case PNatt: return (node->ref ? designatorText(node->ref) : "") + ":" + designatorText(node->sub);
    default: return nodeText(node);
    }
}

inline std::string dimText(const PN* dim)
{
    std::string text;
    if (dim->ref) text = designatorText(dim->ref) + "=";
    for (const PN* ap = dim->sub; ap; ap = ap->next) {
        if (ap != dim->sub) text += " ";
        text += nodeText(ap);
    }
    return text;
}

inline std::string sectionText(const PN* nas)
{
    std::string text = std::string(nas->name ? nas->name : "-") + " " + designatorText(nas->ref);
    if (nas->sub) {
        text += "[";
        for (const PN* dim = nas->sub; dim; dim = dim->next) {
            if (dim != nas->sub) text += ",";
            text += nodeText(dim);
        }
        text += "]";
    }
    return text;
}

inline std::string nodeText(const PN* node)
{
    if (!node) return "null";
    switch (node->class_) {
    case PNnas: return sectionText(node);
    case PNdim: return dimText(node);
    case PNap: return nodeText(node->from) + ":" + nodeText(node->To) + ":" + std::to_string(node->ival);
    case PNindex:
        if (node->oper == 0) return std::to_string(node->ival);
        return nodeText(node->sub) + "+" + std::to_string(node->ival);
    case PNcoord: return coordText(node);
    case PNname:
    case PNnum:
    case PNatt: return designatorText(node);
    default: return "?class" + std::to_string(node->class_) + "?";
    }
}

// The whole section list, one section after another.
inline std::string treeText(const PN* list)
{
    if (!list) return "null";
    std::string text;
    for (const PN* nas = list; nas; nas = nas->next) {
        if (nas != list) text += " ; ";
        text += nodeText(nas);
    }
    return text;
}
