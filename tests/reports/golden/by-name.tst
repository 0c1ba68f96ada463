Calls by Name
Calls from 1996-01-01 to 2002-12-31		Printed 2003-01-15 10:30
Registered to Pellwick Test Owner
Started	Finished	Call Type	Minutes	Cost
adam smith
1996-01-02 23:59	00:02	Internet	2	0.10
1 call to adam smith			2	0.10
Adam Smith
1996-01-01 00:00	00:05	Internet	5	0.25
1996-02-29 10:00	10:30	Fax	30	1.50
1997-06-15 12:00	12:45		45	2.25
3 calls to Adam Smith			80	4.00
Brown, Jo
1996-01-01 09:05	09:17	Business	12	0.10
1 call to Brown, Jo			12	0.10
O'Brien "Bob"
1996-01-02 14:00	15:01	Personal	61	3.05
1 call to O'Brien "Bob"			61	3.05
Zoë Ångström
2002-12-31 23:58	00:10	E-mail	12	0.60
1 call to Zoë Ångström			12	0.60
7 calls in all			167	7.85
	Page 1 of 1
