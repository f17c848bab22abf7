#include "shaders/glsl_compile.h"

#include "base/text.h"
#include "config/points.h"
#include "shaders/module_cache.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace shaders {

using namespace base;
using namespace config;

// The compiles still running, if any.
static Compiles*& running_compiles()
{
    static Compiles* running = nullptr;
    return running;
}

void join_running_compiles()
{
    Compiles* cs = running_compiles();
    if (cs)
        for (std::thread& t : cs->workers)
            if (t.joinable())
                t.join();
    running_compiles() = nullptr;
}

// Where the module is: beside the executable, else in the installed
// layout's lib/compute_tools; empty when in neither. `dir` is the program's.
static std::string find_compiler(std::string& dir)
{
    std::string exe(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
    dir = exe.substr(0, exe.rfind('/') + 1);
    const std::string paths[2] = {dir + kCompilerModule,
                                  dir + "../lib/compute_tools/" + kCompilerModule};
    for (const std::string& p : paths)
        if (access(p.c_str(), F_OK) == 0)
            return p;
    return "";
}

// Which compiler would compile, for the cache key: its file's identity.
static std::string compiler_identity()
{
    std::string dir;
    const std::string p = find_compiler(dir);
    struct stat st {};
    if (p.empty() || stat(p.c_str(), &st) != 0)
        return "none";
    return p + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + COMPUTE_TOOLS_VERSION;
}

// The module's entry point, or why it cannot be loaded.
static base::Result<CompileFn*> load_compiler()
{
    std::string dir;
    const std::string p = find_compiler(dir);
    if (!p.empty()) {
        void* lib = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* sym = lib ? dlsym(lib, kCompileSymbol) : nullptr;
        if (!sym)
            return base::Error{std::string("cannot load the shader compiler: ") + dlerror()};
        return reinterpret_cast<CompileFn*>(sym);
    }
    return base::Error{std::string("cannot load the shader compiler: no ") + kCompilerModule +
                       " in " + printable(dir) + " or " + printable(dir + "../lib/compute_tools/")};
}

std::string job_id(const Stage& st)
{
    std::string id = st.spv;
    for (const std::string& d : st.defines)
        id += '\n' + d;
    return id;
}

// The bytes of a source file, each path read once.
static base::Result<std::string> source_text(const std::string& path,
                                             std::map<std::string, std::string>& texts)
{
    auto text = texts.find(path);
    if (text != texts.end())
        return text->second;
    std::string bytes;
    if (!read_bytes(path, bytes))
        return base::Error{"cannot open " + printable(path)};
    // Nothing to compile; the compiler's own complaint would be about a
    // missing #version and entry point, several lines for one fault.
    if (bytes.empty())
        return base::Error{"empty source file: " + printable(path)};
    return texts.emplace(path, std::move(bytes)).first->second;
}

// One job per distinct source stage of the points that run, in config order.
static base::Status gather_jobs(const std::vector<Point>& points, Compiles& cs)
{
    std::map<std::string, std::string> texts;
    for (const Point& pt : points) {
        if (!pt.refused.empty())
            continue;
        for (const Stage& st : pt.cfg.stages) {
            Language lang = stage_language(st.spv);
            if (lang == Language::spirv || !cs.index.emplace(job_id(st), cs.jobs.size()).second)
                continue;
            base::Result<std::string> text = source_text(st.spv, texts);
            if (!text)
                return text.error;
            SourceJob job;
            job.path = st.spv;
            job.text = std::move(*text);
            job.hlsl = lang == Language::hlsl;
            job.defines = st.defines;
            cs.jobs.push_back(std::move(job));
        }
    }
    return {};
}

// Each job's cache key, and its words when the cache has them; the jobs
// left to compile.
static std::vector<size_t> look_up_cache(Compiles& cs)
{
    const bool use_cache = !cache_disabled();
    const std::string compiler = use_cache ? compiler_identity() : "";
    cs.out.resize(cs.jobs.size());
    cs.cached.assign(cs.jobs.size(), false);
    std::vector<size_t> todo;
    for (size_t i = 0; i < cs.jobs.size(); i++) {
        const SourceJob& job = cs.jobs[i];
        KeyHash k;
        for (const std::string& part :
             {compiler, job.path, std::string(job.hlsl ? "hlsl" : "glsl"), job.text})
            k.add(part);
        for (const std::string& d : job.defines)
            k.add(d);
        cs.keys.push_back(k.hex());
        if (use_cache && cache_load(cs.keys[i], cs.out[i].words))
            cs.cached[i] = true;
        else
            todo.push_back(i);
    }
    return todo;
}

// Compiles the jobs of `todo` on several threads.
static void start_workers(Compiles& cs, CompileFn* compile, const std::vector<size_t>& todo)
{
    running_compiles() = &cs;
    // Registered after the module was loaded, so it runs before the module's
    // own exit handlers.
    static bool registered = false;
    if (!registered) {
        std::atexit(join_running_compiles);
        registered = true;
    }
    // The device is being created meanwhile; one thread at least stays free
    // for that.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min(todo.size(), std::max<size_t>(1, cores - 1));
    for (size_t t = 0; t < threads; t++) {
        cs.workers.emplace_back([&cs, compile, todo, t, threads]() {
            for (size_t j = t; j < todo.size(); j += threads)
                compile(&cs.jobs[todo[j]], &cs.out[todo[j]]);
        });
    }
}

base::Status start_compiles(const std::vector<Point>& points, Compiles& cs)
{
    base::Status gathered = gather_jobs(points, cs);
    if (!gathered || cs.jobs.empty())
        return gathered;
    const std::vector<size_t> todo = look_up_cache(cs);
    if (todo.empty())
        return {};
    base::Result<CompileFn*> compile = load_compiler();
    if (!compile)
        return compile.error;
    start_workers(cs, *compile, todo);
    return {};
}

base::Status finish_compiles(std::vector<Point>& points, Compiles& cs)
{
    join_running_compiles();
    for (size_t i = 0; i < cs.out.size(); i++) {
        if (!cs.out[i].errors.empty()) {
            std::string lines;
            for (size_t k = 0; k < cs.out[i].errors.size(); k++)
                lines += (k ? "\n" : "") + printable(cs.out[i].errors[k]);
            return base::Error{lines};
        }
    }
    for (size_t i = 0; i < cs.jobs.size(); i++) {
        if (!cs.cached[i] && !cache_disabled())
            cache_store(cs.keys[i], cs.out[i].words, cs.out[i].includes);
    }
    for (Point& pt : points)
        if (pt.refused.empty())
            for (Stage& st : pt.cfg.stages)
                if (stage_language(st.spv) != Language::spirv)
                    st.code = cs.out[cs.index.at(job_id(st))].words;
    return {};
}

}  // namespace shaders
