// compute_bench_glsl.so: the compiler of compute_bench's source stages,
// glslang linked in statically and nothing exported but the entry point.
// GLSL and HLSL become SPIR-V 1.5 for Vulkan 1.2, compute stage, entry point
// `main`, with no optimisation passes.
//
// glslang's C++ interface, not its C one: the C interface of the packaged
// glslang takes neither an include callback nor file names, and both are
// needed for `#include` and for messages that name the file.
#include "base/text.h"
#include "shaders/compiler_abi.h"

#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using namespace base;
using namespace shaders;

namespace {

// glslang's include hook (an interface of the library, hence the override):
// "file" and <file> both resolve against the directory of the file that
// includes them. Every name handed out is kept, so that messages can be
// split at the name exactly.
struct FileIncluder : glslang::TShader::Includer {
    std::vector<std::string> names;

    IncludeResult* includeLocal(const char* header, const char* includer, size_t depth) override
    {
        return include(header, includer, depth);
    }
    IncludeResult* includeSystem(const char* header, const char* includer, size_t depth) override
    {
        return include(header, includer, depth);
    }
    void releaseInclude(IncludeResult* r) override
    {
        if (r) {
            delete static_cast<std::string*>(r->userData);
            delete r;
        }
    }

    // A failed include carries its reason and no name; glslang prints it.
    static IncludeResult* failed(const std::string& why)
    {
        auto* text = new std::string(why);
        return new IncludeResult("", text->data(), text->size(), text);
    }

    IncludeResult* include(const char* header, const char* includer, size_t depth)
    {
        // A file that includes itself would otherwise recurse until the
        // process runs out of memory.
        if (depth > kMaxDepth)
            return failed("nested more than " + std::to_string(kMaxDepth) + " deep");
        std::string path = header;
        if (path.empty() || path[0] != '/') {
            std::string from = includer;
            path = from.substr(0, from.rfind('/') + 1) + path;
        }
        std::ifstream f(path, std::ios::binary);
        if (!f || is_directory(path))
            return failed("cannot open " + path);
        auto* text =
            new std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        names.push_back(path);
        return new IncludeResult(path, text->data(), text->size(), text);
    }

    static constexpr size_t kMaxDepth = 64;
};

// One line of glslang's log ("ERROR: <name>:<line>: <text>") in the form
// "<name>:<line>: error: <text>". Lines of the preamble (glslang names it
// "-1") are the config's defines and are reported as such; a message without
// a place names the stage's file.
std::string reformat(const std::string& severity, const std::string& rest, const std::string& path,
                     const std::vector<std::string>& names, const std::vector<std::string>& defines,
                     int preamble_first)
{
    std::string best;
    size_t best_end = 0;
    auto try_name = [&](const std::string& name) {
        if (rest.compare(0, name.size(), name) != 0 || rest.size() <= name.size() ||
            rest[name.size()] != ':')
            return;
        size_t at = name.size() + 1;
        size_t digits = at;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            digits++;
        if (digits == at || rest.compare(digits, 2, ": ") != 0)
            return;
        if (name.size() >= best.size()) {
            best = name;
            best_end = digits;
        }
    };
    try_name(path);
    for (const std::string& n : names)
        try_name(n);
    try_name("-1");

    auto trimmed = [](std::string s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
            s.pop_back();
        return s;
    };
    if (best.empty())
        return path + ": " + severity + ": " + trimmed(rest);
    const std::string text = trimmed(rest.substr(best_end + 2));
    if (best == "-1") {
        long line = std::strtol(rest.c_str() + best.size() + 1, nullptr, 10);
        long i = line - preamble_first;
        if (line >= preamble_first && i < static_cast<long>(defines.size()))
            return path + ": " + severity + ": define " + defines[static_cast<size_t>(i)] + ": " +
                   text;
        return path + ": " + severity + ": " + text;
    }
    return rest.substr(0, best_end) + ": " + severity + ": " + text;
}

// Every message of a failed compile, errors and warnings alike, minus
// glslang's closing count ("N compilation errors.  No code generated.").
void collect(const char* log, const std::string& path, const std::vector<std::string>& names,
             const std::vector<std::string>& defines, int preamble_first,
             std::vector<std::string>& out)
{
    std::istringstream in(log ? log : "");
    std::string l;
    while (std::getline(in, l)) {
        std::string severity = "error";
        std::string rest = l;
        if (l.compare(0, 7, "ERROR: ") == 0) {
            rest = l.substr(7);
        } else if (l.compare(0, 9, "WARNING: ") == 0) {
            severity = "warning";
            rest = l.substr(9);
        }
        if (rest.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        if (rest.find(" compilation errors.  No code generated.") != std::string::npos)
            continue;
        out.push_back(reformat(severity, rest, path, names, defines, preamble_first));
    }
}

// The config's defines, a later define of a name replacing an earlier one,
// as on a compiler's command line.
std::vector<std::string> effective_defines(const std::vector<std::string>& defines)
{
    std::vector<std::string> lines;
    for (const std::string& d : defines) {
        const std::string macro = d.substr(0, d.find('='));
        auto same = [&macro](const std::string& e) { return e.substr(0, e.find('=')) == macro; };
        auto it = std::find_if(lines.begin(), lines.end(), same);
        if (it != lines.end())
            *it = d;
        else
            lines.push_back(d);
    }
    return lines;
}

// The text before the source: one #define per line of `lines` (a name
// without a value is 1), after the include extension in GLSL.
// `preamble_first` receives the line of the first define.
std::string preamble_of(const std::vector<std::string>& lines, bool hlsl, int& preamble_first)
{
    std::string preamble;
    preamble_first = 1;
    if (!hlsl) {
        // #include needs this extension in GLSL; glslc turns it on the same way.
        preamble += "#extension GL_GOOGLE_include_directive : enable\n";
        preamble_first = 2;
    }
    for (const std::string& d : lines) {
        size_t eq = d.find('=');
        preamble += "#define " + d.substr(0, eq) + " " +
                    (eq == std::string::npos ? "1" : d.substr(eq + 1)) + "\n";
    }
    return preamble;
}

// Where a failed compile's messages go: the stage's file, the files it
// included and the preamble's lines, to name them right.
struct MessageContext {
    const SourceJob* job;
    const FileIncluder* includer;
    const std::vector<std::string>* lines;
    int preamble_first;
};

// The messages of a failed step, or one that says there were none.
void fail(const char* log, const MessageContext& m, Compiled* out)
{
    collect(log, m.job->path, m.includer->names, *m.lines, m.preamble_first, out->errors);
    if (out->errors.empty())
        out->errors.push_back(m.job->path + ": error: the compiler gave no reason");
}

// The words of a linked program, or why there are none.
void generate(glslang::TProgram& program, EShLanguage stage, const SourceJob* job, Compiled* out)
{
    glslang::TIntermediate* ir = program.getIntermediate(stage);
    // glslang 12's HLSL front end forgets this past SPIR-V 1.3 and emits
    // BufferBlock, which SPIR-V 1.5 no longer has; later glslang sets it.
    if (job->hlsl)
        ir->setUseStorageBuffer();
    glslang::SpvOptions options;
    options.disableOptimizer = true;
    spv::SpvBuildLogger logger;
    std::vector<unsigned int> words;
    glslang::GlslangToSpv(*ir, words, &logger, &options);
    if (words.size() < 5) {
        std::string why = logger.getAllMessages();
        while (!why.empty() && why.back() == '\n')
            why.pop_back();
        out->errors.push_back(job->path + ": error: no SPIR-V generated" +
                              (why.empty() ? "" : ": " + why));
        return;
    }
    out->words.assign(words.begin(), words.end());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void compute_bench_compile(const SourceJob* job,
                                                                             Compiled* out)
{
    static_assert(std::is_same_v<decltype(compute_bench_compile), CompileFn>,
                  "the module's entry point and compiler_abi.h disagree");
    glslang::InitializeProcess();

    const EShLanguage stage = EShLangCompute;
    glslang::TShader shader(stage);
    const char* text = job->text.c_str();
    const int length = static_cast<int>(job->text.size());
    const char* name = job->path.c_str();
    shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);

    // `lines` is the define each preamble line came from, for messages about it.
    const std::vector<std::string> lines = effective_defines(job->defines);
    int preamble_first = 1;
    const std::string preamble = preamble_of(lines, job->hlsl, preamble_first);
    shader.setPreamble(preamble.c_str());

    shader.setEntryPoint("main");
    shader.setEnvInput(job->hlsl ? glslang::EShSourceHlsl : glslang::EShSourceGlsl, stage,
                       glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_2);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_5);
    const EShMessages messages = static_cast<EShMessages>(
        EShMsgSpvRules | EShMsgVulkanRules | (job->hlsl ? EShMsgReadHlsl : EShMsgDefault));

    FileIncluder includer;
    const MessageContext m{job, &includer, &lines, preamble_first};
    // A GLSL file without #version is read as 450 core.
    if (!shader.parse(GetDefaultResources(), 450, ENoProfile, false, false, messages, includer))
        return fail(shader.getInfoLog(), m, out);
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages))
        return fail(program.getInfoLog(), m, out);
    generate(program, stage, job, out);
    if (out->errors.empty())
        out->includes = includer.names;
}
