/*
 * Keeps a control's number in a dynamic property on the widget itself, so no separate table has to
 * follow widgets as they come and go. Lookups walk the widgets below a root and read the number
 * back through Of.
 */
#include "ControlId.h"

#include <QPushButton>

namespace {
constexpr char kProperty[] = "controlId";
}

void ControlId::Set(QWidget* control, int id)
{
    control->setProperty(kProperty, id);
}

QPushButton* ControlId::MakeButton(QWidget* parent, int id, const QString& text, bool toggle)
{
    auto* button = new QPushButton(text, parent);
    Set(button, id);
    button->setCheckable(toggle);
    button->setAutoDefault(false);
    return button;
}

int ControlId::Of(const QObject* control)
{
    const QVariant id = control->property(kProperty);
    return id.isValid() ? id.toInt() : -1;
}

QWidget* ControlId::FindWidget(const QObject* root, int id)
{
    // The search covers nested widgets but not the root itself, and the first match wins when two
    // share an id.
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (Of(child) == id)
            return child;
    }
    return nullptr;
}

void ControlId::Missing(const QObject* root, int id)
{
    qFatal("No control %d of the right kind in %s", id, root->metaObject()->className());
}
