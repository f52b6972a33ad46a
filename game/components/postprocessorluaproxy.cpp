/*
 * Exposes the post processor to Lua. Each function reads and checks its arguments, looks the
 * processor up through the component and forwards the call. The arguments come first, so a wrong
 * one is reported even where there is no processor. Without a processor, setters do nothing and
 * functions with a result return no value, which a script sees as nil. The ids returned by the Add
 * functions are what scripts pass back to the later calls that set up, link or enable things.
 */
#include "game/components/postprocessorluaproxy.h"

#include <lua.hpp>

#include <optional>
#include <string>
#include <vector>

#include "game/render/postprocessor.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/texturemanager.h"
#include "simlib/luaargs.h"

namespace {

using Proxy = PostProcessorLuaProxy;
using Method = LuaBinderMethod<Proxy>;

// Null when the proxy has no component or the component finds no post processor; callers must test
// for it.
PostProcessor* PostOf(Proxy& self) {
    auto* component = static_cast<PostProcessorComponent*>(self.GetComponent());
    return component ? component->GetPostProcessor() : nullptr;
}

// A flag given as a boolean or as a number (non-zero is on).
bool Flag(lua_State* L, int index) {
    // Numbers need their own test because Lua treats 0 as true. A missing argument or nil is off,
    // and any string is on, even "0".
    return lua_type(L, index) == LUA_TNUMBER ? lua_tonumber(L, index) != 0 : lua_toboolean(L, index) != 0;
}

// The optional sampler id after the kind.
std::optional<uint32_t> OptId(lua_State* L, int index) {
    // Only a real number counts as an id. Anything else, a numeric string included, is taken as
    // absent without an error.
    if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
    return ToBits32(lua_tonumber(L, index));
}

// A texture already loaded, by name; nothing is loaded here.
ResourceHandle LoadedTexture(PostProcessor& post, const char* name) {
    // A renderer without a texture manager gives the invalid handle, which is passed on like any
    // other.
    TextureManager* textures = post.GetRenderer().GetTextureManager();
    return textures ? textures->FindHandle(HashStringNoCase(name)) : INVALID_RESOURCE_HANDLE;
}

// Returns the count of Lua results, so callers can return it directly. Lua's usual double holds
// every 32-bit id exactly.
int PushId(lua_State* L, uint32_t id) {
    lua_pushnumber(L, static_cast<lua_Number>(id));
    return 1;
}

// SetPostProcessingEnabled(on)
int SetPostProcessingEnabled(Proxy& self, lua_State* L) {
    // Plain Lua truth, unlike Flag: the number 0 switches processing on here.
    if (PostProcessor* post = PostOf(self)) post->SetPostProcessingEnabled(lua_toboolean(L, 1) != 0);
    return 0;
}

// AddTextureSampler(texture name) -> id
int AddTextureSampler(Proxy& self, lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    PostProcessor* post = PostOf(self);
    // The name is looked up only once a processor exists, since the lookup goes through its
    // renderer.
    return post ? PushId(L, post->AddTextureSampler(LoadedTexture(*post, name))) : 0;
}

// SetTextureSampler(id, texture name)
int SetTextureSampler(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    const char* name = luaL_checkstring(L, 2);
    // The sampler gets whatever the lookup gives, the invalid handle included.
    if (PostProcessor* post = PostOf(self)) post->SetTextureSampler(id, LoadedTexture(*post, name));
    return 0;
}

// SetTextureSamplerState(id, address mode), SetSamplerEffectState(id, address mode)
template <void (PostProcessor::*Set)(uint32_t, int)>
int SetState(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    const int32_t mode = CheckInt32(L, 2);
    // Set is fixed at compile time by the method table, so one body serves texture samplers and
    // sampler effects alike.
    if (PostProcessor* post = PostOf(self)) (post->*Set)(id, mode);
    return 0;
}

// SetTextureSamplerFilter(id, mag, min, mip), SetSamplerEffectFilter(id, mag, min, mip)
template <void (PostProcessor::*Set)(uint32_t, int, int, int)>
int SetFilter(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    // The script's order is mag, min, mip, and it is passed on unchanged.
    const int32_t mag = CheckInt32(L, 2), min = CheckInt32(L, 3), mip = CheckInt32(L, 4);
    if (PostProcessor* post = PostOf(self)) (post->*Set)(id, mag, min, mip);
    return 0;
}

// AddUniformVariable(name, N) -> hash
int AddUniformVariable(Proxy& self, lua_State* L) {
    // Only the hash goes on to the post processor; the name itself is not passed.
    const uint32_t hash = HashStringNoCase(luaL_checkstring(L, 1));
    const int32_t count = CheckInt32(L, 2);
    PostProcessor* post = PostOf(self);
    return post ? PushId(L, post->AddUniformVariable(hash, count)) : 0;
}

// SetUniformVariable(hash, values...): the numbers among the values, in order.
int SetUniformVariable(Proxy& self, lua_State* L) {
    const uint32_t hash = CheckHash(L, 1);
    std::vector<float> values;
    // Other types are skipped without leaving a gap: the values 1, nil, 3 arrive as 1, 3. With no
    // numbers at all the list is empty, and the call is still made.
    for (int i = 2; i <= lua_gettop(L); ++i)
        if (lua_type(L, i) == LUA_TNUMBER) values.push_back(static_cast<float>(lua_tonumber(L, i)));
    if (PostProcessor* post = PostOf(self)) post->SetUniformVariable(hash, values);
    return 0;
}

// AddSamplerEffect(file, absolute, width, height, rgb, input kind [, input id]) -> id
int AddSamplerEffect(Proxy& self, lua_State* L) {
    // An own copy of the text, which gives a terminated string for c_str(). That pointer is valid
    // only until this function returns.
    const std::string file(CheckText(L, 1));
    const bool absolute = Flag(L, 2);
    const float width = CheckFloat(L, 3), height = CheckFloat(L, 4);
    const bool rgb = Flag(L, 5);
    const int32_t kind = CheckInt32(L, 6);
    PostProcessor* post = PostOf(self);
    // The seventh argument is optional; left out, it arrives as an empty optional and not as id 0.
    return post ? PushId(L, post->AddSamplerEffect(file.c_str(), absolute, width, height, rgb, kind, OptId(L, 7))) : 0;
}

// AddPostProcessEffect(file) -> effect id
int AddPostProcessEffect(Proxy& self, lua_State* L) {
    const std::string file(CheckText(L, 1));
    PostProcessor* post = PostOf(self);
    return post ? PushId(L, post->AddPostProcessEffect(file.c_str())) : 0;
}

// SetEffectUniformVariables(id, hash...)
int SetEffectUniformVariables(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    std::vector<uint32_t> hashes;
    // Unlike SetUniformVariable, nothing is skipped: each argument after the id goes through
    // CheckHash. An id alone passes an empty list.
    for (int i = 2; i <= lua_gettop(L); ++i) hashes.push_back(CheckHash(L, i));
    if (PostProcessor* post = PostOf(self)) post->SetEffectUniformVariables(id, hashes);
    return 0;
}

// AddSampler(id, kind [, sampler id])
int AddSampler(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    const int32_t kind = CheckInt32(L, 2);
    // The optional third argument follows the same rule as in AddSamplerEffect.
    if (PostProcessor* post = PostOf(self)) post->AddSampler(id, kind, OptId(L, 3));
    return 0;
}

// EnablePostProcessEffect(effect id, on) -> bool
int EnablePostProcessEffect(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    PostProcessor* post = PostOf(self);
    // No value instead of false; a script's plain truth test treats both alike.
    if (!post) return 0;
    // The script receives the post processor's own answer, not the flag it passed in.
    lua_pushboolean(L, post->EnablePostProcessEffect(id, lua_toboolean(L, 2) != 0));
    return 1;
}

// SetBasePostProcessEffect(effect id)
int SetBasePostProcessEffect(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    if (PostProcessor* post = PostOf(self)) post->SetBasePostProcessEffect(id);
    return 0;
}

// SetPostProcessEffectBefore(effect id, target id) -> bool, SetPostProcessEffectAfter likewise
template <bool After>
int LinkEffect(Proxy& self, lua_State* L) {
    // The first id is the effect to be placed, the second the one it is placed against.
    const uint32_t source = CheckBits32(L, 1), target = CheckBits32(L, 2);
    PostProcessor* post = PostOf(self);
    if (!post) return 0;
    // After is a template constant, so each table entry leads to just one of the two calls.
    lua_pushboolean(
        L, After ? post->SetPostProcessEffectAfter(source, target) : post->SetPostProcessEffectBefore(source, target));
    return 1;
}

// SetColourCubeSamplerEffect(sampler-effect id)
int SetColourCubeSamplerEffect(Proxy& self, lua_State* L) {
    const uint32_t id = CheckBits32(L, 1);
    if (PostProcessor* post = PostOf(self)) post->SetColourCubeSamplerEffect(id);
    return 0;
}

// SetBloomSamplerParams(absolute, width, height, rgb)
int SetBloomSamplerParams(Proxy& self, lua_State* L) {
    // Same order as in AddSamplerEffect, but without a file in front, so the indexes are one
    // lower.
    const bool absolute = Flag(L, 1);
    const float width = CheckFloat(L, 2), height = CheckFloat(L, 3);
    const bool rgb = Flag(L, 4);
    if (PostProcessor* post = PostOf(self)) post->SetBloomSamplerParams(absolute, width, height, rgb);
    return 0;
}

// The strings are the names scripts call. The template entries bind one function body to several
// names, so a change in SetState, SetFilter or LinkEffect affects each of them.
const Method kMethods[] = {
    {"SetPostProcessingEnabled", &SetPostProcessingEnabled},
    {"AddTextureSampler", &AddTextureSampler},
    {"SetTextureSampler", &SetTextureSampler},
    {"SetTextureSamplerState", &SetState<&PostProcessor::SetTextureSamplerState>},
    {"SetTextureSamplerFilter", &SetFilter<&PostProcessor::SetTextureSamplerFilter>},
    {"AddUniformVariable", &AddUniformVariable},
    {"SetUniformVariable", &SetUniformVariable},
    {"AddSamplerEffect", &AddSamplerEffect},
    {"SetSamplerEffectState", &SetState<&PostProcessor::SetSamplerEffectState>},
    {"SetSamplerEffectFilter", &SetFilter<&PostProcessor::SetSamplerEffectFilter>},
    {"AddPostProcessEffect", &AddPostProcessEffect},
    {"SetEffectUniformVariables", &SetEffectUniformVariables},
    {"AddSampler", &AddSampler},
    {"EnablePostProcessEffect", &EnablePostProcessEffect},
    {"SetBasePostProcessEffect", &SetBasePostProcessEffect},
    {"SetPostProcessEffectBefore", &LinkEffect<false>},
    {"SetPostProcessEffectAfter", &LinkEffect<true>},
    {"SetColourCubeSamplerEffect", &SetColourCubeSamplerEffect},
    {"SetBloomSamplerParams", &SetBloomSamplerParams},
};

}  // namespace

// The span refers to the static table and copies nothing.
std::span<const Method> PostProcessorLuaProxy::Methods() { return kMethods; }
