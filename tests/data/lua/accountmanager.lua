-- The front end's account screen as a script sees it: two entities carry an AccountManager, the
-- account events are tallied per call, and the handles' answers checked. The C++ side sets the
-- account's state and sends the events between the phases.

heard = {}
function OnAccountEvent(success, kind, text)
    heard[#heard + 1] = tostring(success) .. ":" .. kind .. ":" .. text
end

function attach()
    front = RurIze:CreateEntity()
    local first = front:AddAccountManager()
    account = front:AddAccountManager()
    eq(first ~= account, true, "two handles")
    eq(rawget(Ents[front:GetGUID()], "AccountManager"), account, "the second handle is filed")
    eq(AccountManager.new, nil, "no constructor")
    eq(Account, nil, "no Account global")

    side = RurIze:CreateEntity()
    side:AddAccountManager()
    gone = RurIze:CreateEntity()
    gone:Retire()
end

function after_flush()
    eq(gone:AddAccountManager(), nil, "a removed entity gets none")
end

function answers_signed_out()
    local banned, code = account:IsBanned()
    eq(banned, false, "not banned")
    eq(code, "", "no ban code")
    eq(account:HasAuthToken(), false, "no token")
    eq(account:GetToken(), "", "token text")
    eq(account:Login("Client Login"), "Invalid SteamUser", "no store user")
    eq(account:HasSteamTicket(), false, "no ticket")
    eq(account:IsWaitingForResponse(), false, "idle")
    eq(account:CancelLogin(), false, "nothing to cancel")
    eq(account:AddGameKeyToAccount("a", "b"), "b", "the last argument back")
    eq(account:ValidateToken(1, 2, 3), 3, "the last argument back")
    eq(account:ValidateToken(), nil, "nil without one")
    local ok, err = pcall(account.Login, account, {})
    eq(ok, false, "a table is no descriptor")
    local ok2, err2 = pcall(AccountManager.GetToken, front)
    eq(string.find(err2, "AccountManager expected", 1, true) ~= nil, true, err2)
end

function answers_banned()
    local banned, code = account:IsBanned()
    eq(banned, true, "banned")
    eq(code, "E_DELETED", "ban code")
    eq(account:HasAuthToken(), true, "token held")
    eq(account:GetToken(), "token-front", "token text")
    account:VisitAccountPage("rewards")
    account:VisitAccountPage("other")
    account:VisitAccountPage()
end
