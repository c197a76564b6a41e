// Everything of our small GUI toolkit in one include.
#pragma once

#include "platform/gui/CAnimKnob.h"
#include "platform/gui/CBaseObject.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CColor.h"
#include "platform/gui/CControl.h"
#include "platform/gui/CDrawContext.h"
#include "platform/gui/CFrame.h"
#include "platform/gui/CParamDisplay.h"
#include "platform/gui/CRect.h"
#include "platform/gui/CSplashScreen.h"
#include "platform/gui/CTextLabel.h"
#include "platform/gui/CVSTGUITimer.h"
#include "platform/gui/CVerticalSwitch.h"
#include "platform/gui/CView.h"
