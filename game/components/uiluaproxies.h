#pragma once
// The script classes of the components that draw images and text: Image and Label on world
// entities, ImageWidget, TextWidget and TextEditWidget on interface entities
// and the movie's VideoWidget (Entity:AddImageWidget(), Ents[guid].ImageWidget).
#include <span>

#include "game/components/imagecomponent.h"
#include "game/components/imagewidget.h"
#include "game/components/labelcomponent.h"
#include "game/components/texteditwidget.h"
#include "game/components/textwidget.h"
#include "game/components/videowidget.h"
#include "simlib/componentluaproxy.h"

#define GLR_COMPONENT_PROXY(Proxy, Type, Name)                           \
    class Proxy : public ComponentLuaProxy {                             \
    public:                                                              \
        using Component = Type;                                          \
        using ComponentLuaProxy::ComponentLuaProxy;                      \
        static constexpr const char* className = Name;                   \
        static std::span<const LuaBinderMethod<Proxy>> Methods();        \
    }

GLR_COMPONENT_PROXY(ImageLuaProxy, ImageComponent, "Image");
GLR_COMPONENT_PROXY(LabelLuaProxy, LabelComponent, "Label");
GLR_COMPONENT_PROXY(ImageWidgetLuaProxy, ImageWidget, "ImageWidget");
GLR_COMPONENT_PROXY(TextWidgetLuaProxy, TextWidget, "TextWidget");
GLR_COMPONENT_PROXY(TextEditWidgetLuaProxy, TextEditWidget, "TextEditWidget");
GLR_COMPONENT_PROXY(VideoWidgetLuaProxy, VideoWidget, "VideoWidget");

#undef GLR_COMPONENT_PROXY
