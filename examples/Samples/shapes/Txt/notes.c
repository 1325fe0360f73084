int not_entered;
