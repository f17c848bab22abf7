/*
 * Parses a compute_bench result document back into ResultPoints and the declared axes. read_doc
 * parses the stream, document_fault checks the top level, read_point fills each point and stops at
 * the first bad one, and declared_axes collects the axis list. The public readers differ only in
 * whether they open a path themselves and whether they keep anything but the points. Errors come
 * back through the error string, prefixed with the printable source name, together with an empty
 * result.
 */
#include "report/results_reader.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>

namespace report {

using namespace base;

// An axis value as labels write it: a name as it is, a number as JSON.
static std::string value_text(const nlohmann::ordered_json& v)
{
    // A string value is used as it is; anything else is dumped, so the number 64 becomes "64" and
    // a nested value becomes its JSON text.
    return printable(
        v.is_string() ? v.get<std::string>()
                      : v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// "WG=8,N=64", or "-" for a config without axes.
static std::string result_label(const nlohmann::ordered_json& axes)
{
    if (axes.empty())
        return "-";
    std::string s;
    for (auto it = axes.begin(); it != axes.end(); ++it) {
        if (!s.empty())
            s += ",";
        s += printable(it.key()) + "=" + value_text(*it);
    }
    return s;
}

// What makes a parsed document no result this program reads, or "".
static std::string document_fault(const nlohmann::ordered_json& doc)
{
    // Checks run from the outside in, so the first failing one names the problem: an object with
    // an integer schema, then schema 1, then an optional tool field, then a points array.
    if (!doc.is_object() || !doc.contains("schema") || !doc["schema"].is_number_integer())
        return "not a compute_bench result (no schema)";
    if (doc["schema"].get<int64_t>() != 1)
        return "schema " + doc["schema"].dump() + " is not the schema 1 this program reads";
    // A document without a tool field is accepted; only a different tool is refused.
    if (doc.contains("tool") && doc["tool"] != "compute_bench")
        return "a result of " +
               printable(doc["tool"].dump(-1, ' ', false,
                                          nlohmann::ordered_json::error_handler_t::replace)) +
               ", not of compute_bench";
    if (!doc.contains("points") || !doc["points"].is_array())
        return "no points array";
    return "";
}

// One entry of `points`; "" or what is wrong with it.
static std::string read_point(const nlohmann::ordered_json& p, ResultPoint& rp)
{
    if (!p.is_object() || !p.contains("axes") || !p["axes"].is_object() || !p.contains("status") ||
        !p["status"].is_string())
        return "needs an axes object and a status";
    // Converting to nlohmann::json, which keeps keys sorted, makes the key independent of axis
    // order: {"WG":8,"N":64} and {"N":64,"WG":8} both give {"N":64,"WG":8}.
    rp.key = nlohmann::json(p["axes"]).dump();
    rp.label = result_label(p["axes"]);
    for (auto it = p["axes"].begin(); it != p["axes"].end(); ++it)
        rp.axes.emplace_back(printable(it.key()), value_text(*it));
    rp.status = p["status"].get<std::string>();
    // A point without timing is read as a valid untimed point.
    if (!p.contains("timing"))
        return "";
    const nlohmann::ordered_json& t = p["timing"];
    if (!t.is_object())
        return "timing is not an object";
    // timed is set as soon as a timing object exists, even if it holds no times and no median.
    rp.timed = true;
    if (t.contains("times")) {
        if (!t["times"].is_array())
            return "times is not an array";
        for (const nlohmann::ordered_json& x : t["times"]) {
            // Each time must be a finite, non-negative number; the first bad one fails the point
            // and with it the whole document.
            if (!x.is_number() || !std::isfinite(x.get<double>()) || x.get<double>() < 0.0)
                return "a pass time that is not a number of µs: " + printable(x.dump());
            rp.times.push_back(x.get<double>());
        }
    }
    if (t.contains("median")) {
        if (!t["median"].is_number())
            return "median is not a number";
        rp.median = t["median"].get<double>();
    }
    return "";
}

// The document's declared axes, where it lists them as the writer does.
static std::vector<std::pair<std::string, std::vector<std::string>>>
declared_axes(const nlohmann::ordered_json& doc)
{
    std::vector<std::pair<std::string, std::vector<std::string>>> axes;
    if (!doc.contains("axes") || !doc["axes"].is_array())
        return axes;
    // Unlike points, malformed axis entries are skipped silently, so a document with no usable
    // axes gives an empty list.
    for (const nlohmann::ordered_json& a : doc["axes"]) {
        if (!a.is_object() || !a.contains("name") || !a["name"].is_string() ||
            !a.contains("values") || !a["values"].is_array())
            continue;
        std::vector<std::string> values;
        for (const nlohmann::ordered_json& v : a["values"])
            values.push_back(value_text(v));
        axes.emplace_back(printable(a["name"].get<std::string>()), values);
    }
    return axes;
}

static ResultDoc read_doc(std::istream& in, const std::string& name, std::string& error)
{
    const std::string where = printable(name) + ": ";
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::parse_error& e) {
        // e.byte is the parser's byte position, reported in place of the library's message.
        error = where + "not JSON (byte " + std::to_string(e.byte) + ")";
        return {};
    } catch (const nlohmann::json::exception& e) {
        // A number past a double's range, say.
        error = where + "not JSON we can read (" + e.what() + ")";
        return {};
    }
    const std::string fault = document_fault(doc);
    if (!fault.empty()) {
        error = where + fault;
        return {};
    }
    ResultDoc rd;
    for (size_t i = 0; i < doc["points"].size(); i++) {
        ResultPoint rp;
        const std::string wrong = read_point(doc["points"][i], rp);
        if (!wrong.empty()) {
            // Points are numbered from 1 in the message.
            error = where + "point " + std::to_string(i + 1) + ": " + wrong;
            return {};
        }
        rd.points.push_back(std::move(rp));
    }
    rd.axes = declared_axes(doc);
    // Only the literal true counts; a missing key or any other value means not interrupted.
    rd.interrupted = doc.contains("interrupted") && doc["interrupted"] == true;
    return rd;
}

std::vector<ResultPoint> read_results(std::istream& in, const std::string& name, std::string& error)
{
    return read_doc(in, name, error).points;
}

ResultDoc read_document(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    // A directory is reported as unopenable rather than handed to the parser.
    if (!in || is_directory(path)) {
        error = "cannot open " + printable(path);
        return {};
    }
    return read_doc(in, path, error);
}

std::vector<ResultPoint> read_results(const std::string& path, std::string& error)
{
    return read_document(path, error).points;
}

}  // namespace report
