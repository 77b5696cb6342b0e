#pragma once

#include <QValidator>

namespace QmlJs {

/// Accepts an IPv4 or IPv6 address, and lets anything else be typed on the way to one. QML creates
/// it.
class HostAddressValidator : public QValidator
{
    Q_OBJECT

public:
    using QValidator::QValidator;

    State validate(QString &input, int &position) const override;
};

} // namespace QmlJs
