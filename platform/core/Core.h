#pragma once
// The platform core in one include: time, threads and run loops, queues, locks, and external-work tokens.
#include "platform/core/BlockingQueue.h"
#include "platform/core/ConditionLock.h"
#include "platform/core/ConditionVariable.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/ExternalWork.h"
#include "platform/core/Mutex.h"
#include "platform/core/Once.h"
#include "platform/core/OperationQueue.h"
#include "platform/core/RunLoop.h"
#include "platform/core/Sleep.h"
#include "platform/core/Thread.h"
#include "platform/core/Time.h"
