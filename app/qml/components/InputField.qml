import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15

TextField {
    Layout.fillWidth: true
    leftPadding: 12
    selectByMouse: true
    background: FieldBackground {}
}
