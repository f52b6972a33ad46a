/*
 * Keeps the process's account client in one ServiceSlot, which both functions share.
 */
#include "simlib/accountservice.h"

#include "simlib/serviceslot.h"

AccountService& GetAccountService() { return ServiceSlot<AccountService>::Get(); }
void InstallAccountService(AccountService* account) { ServiceSlot<AccountService>::Install(account); }
