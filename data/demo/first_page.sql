-- The Dorvan demo: a small shop in an embedded database.
-- F5 runs the selection, or the whole page; Ctrl+Enter runs the statement at the caret.

select * from Customers order by Name

select * from CustomerSales order by Revenue desc

select o.OrderId, o.OrderDate, c.Name as Customer, t.Total
from Orders o
join Customers c on c.CustomerId = o.CustomerId
join OrderTotals t on t.OrderId = o.OrderId
where o.Status = 'open'
order by o.OrderDate desc

select Name, Stock, InStock from Products where Stock < 100 order by Stock
