/*
 * Builds one action of a layout from its XML element: the tag name picks the action type, and each
 * attribute becomes an expression made for the given scope. Init has to run first; GetAttribute
 * and Find then read the stored pairs in document order. DropScope later cuts the ties to the
 * listener and the scope while the attribute list itself stays.
 */
#include <new>

#include "standin/pallon/pallon_impl.h"

namespace Pallon {

int ActionTypeOf(const std::wstring& name)
{
    if (name == L"Show")
        return Layout::ACTION_Show;
    if (name == L"Hide")
        return Layout::ACTION_Hide;
    if (name == L"FireEvent")
        return Layout::ACTION_FireEvent;
    if (name == L"SetValue")
        return Layout::ACTION_SetValue;
    // An unlisted tag is no error: it becomes a command for the client.
    return Layout::ACTION_Client;
}

ActionImpl::ActionImpl()
{
    mName = NewBStr(L"");
    try {
        mFile = NewBStr(L"");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the first string has to be freed
        // here.
        SysFreeString(mName);
        throw;
    }
}

ActionImpl::~ActionImpl()
{
    mAttributes.clear();
    SysFreeString(mName);
    SysFreeString(mFile);
}

bool ActionImpl::Init(Layout::IXMLElement* element, Layout::ILayoutComponent* scope, const std::wstring& file,
                      int line, std::wstring& error, ManagerImpl* manager)
{
    std::wstring name = ToW(element->GetValue());
    if (!ZestCommon::SetBStr(&mName, name) || !ZestCommon::SetBStr(&mFile, file))
        throw std::bad_alloc();
    mLine = line;
    mType = ActionTypeOf(name);
    int count = element->GetAttributeCount();
    for (int i = 0; i < count; ++i) {
        ZestCommon::BStrHolder attrName, attrValue;
        BSTR n = nullptr, v = nullptr;
        if (!element->GetAttribute(i, &n, &v)) {
            SysFreeString(n);
            SysFreeString(v);
            continue;
        }
        // The holders free both strings at the end of each pass, so n and v stay readable until
        // then.
        attrName.Attach(n);
        attrValue.Attach(v);
        InterfacePtr<ExpressionImpl> expression;
        std::wstring reason;
        if (!MakeExpression(ToW(v), scope, expression, reason, manager)) {
            error = L"Invalid value of attribute '" + ToW(n) + L"' of action '" + name + L"': " + reason;
            return false;
        }
        mAttributes.emplace_back(ToW(n), std::move(expression));
    }
    // Play and Stop aimed at a component are the component's; without a target they are commands.
    if (name == L"Play" || name == L"Stop") {
        // This must follow the loop, because Find searches the attributes stored there. Play with
        // the target "_client" stays ACTION_Client.
        ExpressionImpl* target = Find(L"target");
        if (target && ToW(target->GetText()) != L"_client")
            mType = name == L"Play" ? Layout::ACTION_Play : Layout::ACTION_Stop;
    }
    return true;
}

Layout::IEventListener* ActionImpl::GetListener()
{
    if (mListener)
        mListener->AddRef();
    return mListener;
}

bool ActionImpl::GetAttribute(int index, BSTR* name, Layout::IExpression** value)
{
    if (index < 0 || index >= GetAttributeCount() || !name || !value)
        return false;
    if (!ZestCommon::SetBStr(name, mAttributes[index].first))
        return false;
    *value = mAttributes[index].second.Get();
    (*value)->AddRef();
    return true;
}

// Returns the first match as an uncounted pointer, or null.
ExpressionImpl* ActionImpl::Find(const std::wstring& name) const
{
    for (const auto& attribute : mAttributes) {
        if (attribute.first == name)
            return attribute.second.Get();
    }
    return nullptr;
}

void ActionImpl::DropScope()
{
    mListener = nullptr;
    for (auto& attribute : mAttributes)
        attribute.second->DropScope();
}

}  // namespace Pallon
