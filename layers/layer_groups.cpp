// layer_groups.cpp - the group commands of the "layers" library: adding layers to a
// group, taking them out, and listing groups and their members. A group exists while one
// layer of the current BGPic carries its name.
//
// Depends on: layers/layer_commands.h, runtime/.
// Limits: script thread only.
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "base/lverrors.h"
#include "layers/layer_commands.h"
#include "platform/lvplatform.h"
#include "runtime/cmdsupport.h"
#include "runtime/errors.h"

namespace {

// Takes one group (case ignored) out of a layer's list; 1 when the layer had it.
int RemoveLayerGroup(lvLayer *l, const char *name)
{
    if (!l->groups) return 0;
    std::string kept;
    int found = 0;
    // The list is a run of zero-ended names closed by an empty one: in "ab\0c\0\0" g steps 3
    // bytes, then 2, and stops on the last zero.
    for (const char *g = l->groups; *g; g += std::strlen(g) + 1) {
        if (strcasecmp(g, name) == 0) {
            found = 1;
            continue;
        }
        // Each name is copied with its own zero, so kept lacks only the closing zero of the list.
        kept.append(g, std::strlen(g) + 1);
    }
    if (!found) return 0;
    LayerNamesChanged();
    // A layer whose last group goes has a null list, not an empty one.
    if (kept.empty()) {
        FreeMemory(l->groups);
        l->groups = nullptr;
        return 1;
    }
    // Shrinking in place keeps the double-zero end.
    std::memcpy(l->groups, kept.data(), kept.size());
    // Taking "b" out of "a\0b\0\0" leaves kept at 2 bytes, so the closing zero lands at index 2,
    // inside the old block.
    l->groups[kept.size()] = 0;
    return 1;
}

}  // namespace

// Arguments are handled in order with no rollback: when one fails, the layers before it stay in
// the group.
int CmdGroupLayer(lvState *L)
{
    CheckArgCount(L, 2, 0, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    size_t length;
    const char *group = CheckStringArg(L, 1, &length);
    // An empty name would read as the end of a layer's group list.
    if (!*group) return ERR_WRONGUSAGE;
    if (int code = CheckGroupName(b, group)) return code;
    for (int i = 2; i <= GetStackTop(L); i++) {
        std::vector<lvLayer *> layers;
        if (int code = ReadLayerOrGroup(L, i, b, &layers)) return code;
        for (lvLayer *l : layers)
            if (int code = AddLayerGroup(b, group, l)) return code;
    }
    return 0;
}

int CmdUngroupLayer(lvState *L)
{
    CheckArgCount(L, 1, 0, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    int first = 1;
    std::string group;
    // A layer's name wins over a group's: only a string that names no layer is taken as the group.
    // Otherwise every argument is a layer, and each loses all its groups.
    if (GetValueType(L, 1) == LV_TSTRING && !FindLayerByName(b, ValueToString(L, 1))) {
        group = ValueToString(L, 1);
        if (GetStackTop(L) < 2) return ERR_WRONGUSAGE;
        first = 2;
    }
    bool removed = false;
    for (int i = first; i <= GetStackTop(L); i++) {
        int n;
        if (int code = ReadLayerArgument(L, i, b, &n)) return code;
        lvLayer *l = GetLayerByIndex(b, n);
        if (!l) return ERR_LAYERRANGE;
        if (group.empty()) {
            if (l->groups) LayerNamesChanged();
            FreeMemory(l->groups);
            l->groups = nullptr;
        } else if (RemoveLayerGroup(l, group.c_str())) {
            removed = true;
        }
    }
    // One listed layer having had the group is enough; the error means none did.
    if (!group.empty() && !removed) return LAYERCODE_NOGROUP;
    return 0;
}

int CmdGetLayerGroups(lvState *L)
{
    CheckArgCount(L, 0, 0, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    // These point into the layers' own lists, which must stay unchanged until the names are
    // pushed. Names differing only in case count once, in the spelling met first.
    std::vector<const char *> seen;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l))
        for (const char *g = l->groups; g && *g; g += std::strlen(g) + 1) {
            bool known = false;
            for (const char *s : seen) known = known || strcasecmp(s, g) == 0;
            if (!known) seen.push_back(g);
        }
    PushNewTable(L);
    for (size_t i = 0; i < seen.size(); i++) {
        PushString(L, seen[i]);
        SetTableItemRaw(L, -2, (int)i);
    }
    return 1;
}

int CmdGetLayerGroupMembers(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    size_t length;
    const char *group = CheckStringArg(L, 1, &length);
    if (!LayerGroupExists(b, group)) return LAYERCODE_NOGROUP;
    PushNewTable(L);
    // n is the layer's position from 1 and advances past non-members too; i is the table index
    // from 0. With unnamed layers 1 and 3 in the group, the table holds 1 at index 0 and 3 at
    // index 1.
    int n = 1, i = 0;
    for (lvLayer *l = FirstLayer(b); l; l = NextLayer(l), n++) {
        if (!LayerHasGroup(l, group)) continue;
        if (l->name) PushString(L, l->name);
        else PushNumber(L, n);
        SetTableItemRaw(L, -2, i++);
    }
    return 1;
}

int CmdLayerGroupExists(lvState *L)
{
    CheckArgCount(L, 1, 1, 0, 0);
    lvBGPic *b;
    if (int code = BeginLayerCommand(&b)) return code;
    size_t length;
    // An unknown group is a plain false here, where CmdGetLayerGroupMembers fails with
    // LAYERCODE_NOGROUP.
    PushBoolean(L, LayerGroupExists(b, CheckStringArg(L, 1, &length)));
    return 1;
}
