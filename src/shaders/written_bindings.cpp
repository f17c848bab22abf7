/*
 * Reads a module's decorations, types and buffer variables into a Scan in one pass, then decides
 * for each Uniform or StorageBuffer variable of descriptor set 0 whether its binding may be
 * written. read_instruction only records facts, so a decoration may appear before or after its
 * target. block_writable follows a variable's pointer type through arrays to its struct.
 * written_bindings combines the two, and it returns all_written for words that do not parse as a
 * module.
 */
#include "shaders/written_bindings.h"

#include <cstddef>
#include <map>
#include <set>

namespace shaders {

namespace {

// The SPIR-V opcodes, decorations and storage classes read here.
constexpr uint32_t kOpTypeArray = 28, kOpTypeRuntimeArray = 29, kOpTypeStruct = 30,
                   kOpTypePointer = 32, kOpVariable = 59, kOpDecorate = 71, kOpMemberDecorate = 72;
constexpr uint32_t kNonWritable = 24, kBinding = 33, kDescriptorSet = 34;
constexpr uint32_t kUniform = 2, kStorageBuffer = 12;

struct Scan {
    std::map<uint32_t, uint32_t> binding, set;          // variable -> decoration
    std::map<uint32_t, bool> nonwritable;               // variable or struct id
    std::map<uint32_t, uint32_t> members;               // struct -> member count
    std::map<uint32_t, std::set<uint32_t>> ro_members;  // struct -> NonWritable members
    std::map<uint32_t, uint32_t> element;               // array -> element type
    std::map<uint32_t, uint32_t> pointee;               // pointer -> type
    std::map<uint32_t, uint32_t> var_type;              // buffer variable -> pointer type
};

void read_instruction(Scan& s, uint32_t op, const uint32_t* w, uint32_t n)
{
    // Operand layouts: OpDecorate is target, decoration, literal; OpMemberDecorate is struct,
    // member index, decoration; OpTypePointer is id, storage class, pointee; OpVariable is pointer
    // type, id, storage class.
    if (op == kOpDecorate && n >= 3) {
        if (w[2] == kBinding && n >= 4)
            s.binding[w[1]] = w[3];
        else if (w[2] == kDescriptorSet && n >= 4)
            s.set[w[1]] = w[3];
        else if (w[2] == kNonWritable)
            s.nonwritable[w[1]] = true;
    } else if (op == kOpMemberDecorate && n >= 4 && w[3] == kNonWritable) {
        s.ro_members[w[1]].insert(w[2]);
    } else if (op == kOpTypeStruct && n >= 2) {
        // A struct's operands after its id are its member types, hence n - 2 members.
        s.members[w[1]] = n - 2;
    } else if ((op == kOpTypeArray || op == kOpTypeRuntimeArray) && n >= 3) {
        s.element[w[1]] = w[2];
    } else if (op == kOpTypePointer && n >= 4) {
        s.pointee[w[1]] = w[3];
    } else if (op == kOpVariable && n >= 4 && (w[3] == kUniform || w[3] == kStorageBuffer)) {
        s.var_type[w[2]] = w[1];
    }
}

// Whether the block behind a variable's pointer type can be written: a
// struct (through any descriptor array) with a member not NonWritable.
bool block_writable(const Scan& s, uint32_t pointer)
{
    // An unknown pointer or a block that is not a struct counts as writable, since nothing marks
    // it read-only.
    auto p = s.pointee.find(pointer);
    if (p == s.pointee.end())
        return true;
    uint32_t t = p->second;
    // Peels at most eight array levels: an array of runtime arrays of a block reaches the block
    // after two steps.
    for (int depth = 0; depth < 8; depth++) {
        auto e = s.element.find(t);
        if (e == s.element.end())
            break;
        t = e->second;
    }
    auto m = s.members.find(t);
    if (m == s.members.end())
        return true;
    auto ro = s.ro_members.find(t);
    // With no NonWritable member, any member makes the block writable, and a struct with zero
    // members does not. With three members of which 0 and 2 are NonWritable, member 1 returns
    // true.
    if (ro == s.ro_members.end())
        return m->second != 0;
    for (uint32_t i = 0; i < m->second; i++)
        if (ro->second.count(i) == 0)
            return true;
    return false;
}

}  // namespace

WrittenBindings written_bindings(const std::vector<uint32_t>& words)
{
    WrittenBindings out;
    if (words.size() < 5 || words[0] != 0x07230203u) {
        out.all_written = true;
        return out;
    }
    Scan s;
    for (size_t i = 5; i < words.size();) {
        const uint32_t n = words[i] >> 16;
        // Written as n > size - i, which cannot wrap because i < size here, while i + n could.
        if (n == 0 || n > words.size() - i) {
            out.all_written = true;
            return out;
        }
        read_instruction(s, words[i] & 0xffffu, &words[i], n);
        i += n;
    }
    for (const auto& [var, pointer] : s.var_type) {
        // A variable without a DescriptorSet decoration counts as set 0. A variable without a
        // Binding has no binding to report and is skipped.
        auto set = s.set.find(var);
        if (set != s.set.end() && set->second != 0)
            continue;
        auto b = s.binding.find(var);
        if (b == s.binding.end())
            continue;
        // NonWritable on the variable itself excludes the binding, whatever its block declares.
        if (!s.nonwritable.count(var) && block_writable(s, pointer))
            out.bindings.insert(b->second);
    }
    return out;
}

}  // namespace shaders
