/* bench/speed's measure of the pipeline phase: preloaded into compute_bench,
 * it wraps vkCreateComputePipelines and, at exit, prints to the file named by
 * PIPELINE_TIME_OUT the calls, the sum of their wall times (what building
 * them one by one costs) and the span from the first call's start to the
 * last call's end (the phase as the run saw it). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <vulkan/vulkan.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static double first = -1, last = 0, sum = 0;
static int calls = 0;

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

VKAPI_ATTR VkResult VKAPI_CALL vkCreateComputePipelines(VkDevice d, VkPipelineCache c, uint32_t n,
                                                        const VkComputePipelineCreateInfo* ci,
                                                        const VkAllocationCallbacks* a,
                                                        VkPipeline* p)
{
    static PFN_vkCreateComputePipelines real;
    if (!real)
        real = (PFN_vkCreateComputePipelines)dlsym(RTLD_NEXT, "vkCreateComputePipelines");
    const double t0 = now();
    VkResult r = real(d, c, n, ci, a, p);
    const double t1 = now();
    pthread_mutex_lock(&lock);
    if (first < 0 || t0 < first)
        first = t0;
    if (t1 > last)
        last = t1;
    sum += t1 - t0;
    calls++;
    pthread_mutex_unlock(&lock);
    return r;
}

__attribute__((destructor)) static void report(void)
{
    const char* path = getenv("PIPELINE_TIME_OUT");
    FILE* f = path ? fopen(path, "w") : NULL;
    if (!f)
        return;
    fprintf(f, "%d %.6f %.6f\n", calls, sum, calls ? last - first : 0.0);
    fclose(f);
}
